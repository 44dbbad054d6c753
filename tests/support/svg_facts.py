#!/usr/bin/env python3
"""Prints what a level picture shows, as JSON, after parsing it as XML.

    svg_facts.py PICTURE.svg

Fails (non-zero status, message on standard error) when the file is not
well-formed XML or not an SVG document.
"""
import json
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/2000/svg}"


def main(path):
    root = ET.parse(path).getroot()
    if root.tag != NS + "svg":
        sys.exit(f"{path}: the root element is {root.tag}, not svg")
    threshold = root.find(f"{NS}line[@id='threshold']")
    facts = {
        "seconds": float(root.get("data-seconds")),
        "plot": [float(v) for v in root.get("data-plot").split()],
        "dbfs_range": [float(v) for v in root.get("data-dbfs-range").split()],
        "threshold": {
            "y1": float(threshold.get("y1")),
            "y2": float(threshold.get("y2")),
            "x1": float(threshold.get("x1")),
            "x2": float(threshold.get("x2")),
            "dbfs": float(threshold.get("data-dbfs")),
        },
        "utterances": [
            {
                "x": float(r.get("x")),
                "width": float(r.get("width")),
                "start_s": float(r.get("data-start-s")),
                "length_s": float(r.get("data-length-s")),
            }
            for r in root.iter(NS + "rect")
            if r.get("class") == "utterance"
        ],
        "windows": [float(l.get("x1")) for l in root.iter(NS + "line") if l.get("class") == "window"],
        "level": [
            [float(c) for c in point.split(",")]
            for p in root.iter(NS + "polyline")
            if p.get("class") == "level"
            for point in p.get("points").split()
        ],
        "texts": ["".join(t.itertext()) for t in root.iter(NS + "text")],
    }
    json.dump(facts, sys.stdout)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: svg_facts.py PICTURE.svg")
    main(sys.argv[1])
