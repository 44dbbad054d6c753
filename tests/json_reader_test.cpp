// The strict reader of one string member: which documents it takes, what it
// decodes, and the nesting bound.
#include "http/json_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesperin {
namespace {

struct ReadCase {
  const char* name;
  // A std::string rather than a char pointer, so that a case can hold a NUL byte by giving its
  // length: the 12 bytes of {"text":"a"} and one NUL are passed as 13.
  std::string document;
  // nullopt stands both for a refused document and for a valid one with no string at that place.
  // An empty string is a value that was found, so the two must stay distinct.
  std::optional<std::string> text;
};

// Each case reads the member "text".
void expectReads(const std::vector<ReadCase>& cases) {
  // A mismatch is reported with the case's name and the loop goes on, so one run shows all the
  // failing cases.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readJsonStringMember(c.document, "text"), c.text);
  }
}

// `depth` arrays around a value, inside the object's member "a".
std::string nestedArrays(int depth) {
  // The innermost array is empty: depth 3 gives {"text":"x","a":[[[]]]}, four levels with the
  // object. "text" stands first, so a nullopt shows that a string already found is dropped when
  // the rest is refused.
  return R"({"text":"x","a":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(JsonReader, TakesTheMemberOfAValidObject) {
  // Expected values are the decoded bytes. The NUL case needs its length of 6 (one, two and three
  // bytes), or the text would end at the NUL. For the pair, 0x10000 + (0x3D << 10) + 0x200 gives
  // U+1F600, four bytes in UTF-8. The number 1e400 is beyond a double's range, yet as a skipped
  // member it must not spoil the document.
  expectReads({
      {"the member alone", R"({"text":"a"})", "a"},
      {"empty string", R"({"text":""})", ""},
      {"white space everywhere", " \t\r\n{ \"text\" :\t\"a\" \n} \r\n", "a"},
      {"a byte order mark before it", "\xEF\xBB\xBF{\"text\":\"a\"}", "a"},
      {"every escape", R"({"text":"\"\\\/\b\f\n\r\t"})", "\"\\/\b\f\n\r\t"},
      {"\\u escapes: NUL, two and three bytes, upper-case hex", R"({"text":"\u0000\u00E1\u20ac"})",
       std::string("\0\xc3\xa1\xe2\x82\xac", 6)},
      {"a surrogate pair", R"({"text":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
      {"the highest code point", R"({"text":"\udbff\udfff"})", "\xf4\x8f\xbf\xbf"},
      {"raw UTF-8 of two, three and four bytes, and DEL",
       "{\"text\":\"\xc3\xa1\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"}",
       "\xc3\xa1\xe2\x82\xac\xf0\x9f\x98\x80\x7f"},
      {"a key written with escapes", R"({"\u0074ext":"a"})", "a"},
      {"other members of every type, nested",
       R"({"n":-0.5e+10,"i":0,"e":1E-2,"big":1e400,"t":true,"f":false,"z":null,)"
       R"("s":"\u00e1\n","a":[1,[],{},"x",[null]],"o":{"text":"inner","p":{"q":[]}},)"
       R"("text":"outer","after":{}})",
       "outer"},
      {"the last of two members counts", R"({"text":"a","text":"b"})", "b"},
      {"a later value of another type clears it", R"({"text":"a","text":1})", std::nullopt},
      {"a later string wins over an earlier null", R"({"text":null,"text":"b"})", "b"},
      {"a similar name is another member", R"({"texts":"a","Text":"b","text ":"c"})", std::nullopt},
  });
}

// A path into the document, as a streamed chat answer is read.
TEST(JsonReader, FollowsAPathOfMembersAndElements) {
  // A string step names an object member, a number step picks an array element. Each step must
  // meet its own kind of container, so an object with a key "0" does not satisfy the step 0.
  const std::vector<JsonPathStep> path = {"choices", 0, "delta", "content"};
  // A repeated name counts by its last occurrence at inner steps too: the later empty delta
  // discards the "a" found under the earlier one. In the cut-off case the content is already
  // complete, but the missing "]}" still refuses it.
  const std::vector<ReadCase> cases = {
      {"the first choice's delta", R"({"choices":[{"index":0,"delta":{"content":"a"}}]})", "a"},
      {"later elements and members skipped",
       R"({"id":"x","choices":[{"delta":{"content":"a","c":[1]}},{"delta":{"content":"b"}}],)"
       R"("usage":{"content":"z"}})",
       "a"},
      {"only the second choice has it", R"({"choices":[{"delta":{}},{"delta":{"content":"b"}}]})",
       std::nullopt},
      {"no choices", R"({"choices":[]})", std::nullopt},
      {"choices not an array", R"({"choices":{"0":{"delta":{"content":"a"}}}})", std::nullopt},
      {"a null content", R"({"choices":[{"delta":{"content":null}}]})", std::nullopt},
      {"reasoning only", R"({"choices":[{"delta":{"reasoning_content":"r"}}]})", std::nullopt},
      {"the last delta counts", R"({"choices":[{"delta":{"content":"a"},"delta":{}}]})",
       std::nullopt},
      {"cut off", R"({"choices":[{"delta":{"content":"a"}})", std::nullopt},
  };
  // expectReads looks up one top-level member, so the path cases need a loop of their own.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readJsonStringAt(c.document, path), c.text);
  }
}

// Several cases put a good "text" before the fault, so a reader that returned at the first match
// would fail them. Others, such as a null text or an empty object, are valid JSON and give nullopt
// only because no string is there.
TEST(JsonReader, RefusesWhatIsNotOneWholeValidDocument) {
  expectReads({
      {"empty", "", std::nullopt},
      {"white space only", " \n", std::nullopt},
      {"cut off in the string", R"({"text":"a)", std::nullopt},
      {"cut off after the value", R"({"text":"a")", std::nullopt},
      {"cut off in an escape", R"({"text":"a\u00)", std::nullopt},
      {"trailing garbage", R"({"text":"a"}x)", std::nullopt},
      {"a second document", R"({"text":"a"}{})", std::nullopt},
      {"a NUL after the document", std::string("{\"text\":\"a\"}\0", 13), std::nullopt},
      {"a byte order mark cut short", "\xEF\xBB{\"text\":\"a\"}", std::nullopt},
      {"an array", R"([{"text":"a"}])", std::nullopt},
      {"a bare string", R"("a")", std::nullopt},
      {"text is null", R"({"text":null})", std::nullopt},
      {"text is an object", R"({"text":{}})", std::nullopt},
      {"no such member", R"({"error":"busy"})", std::nullopt},
      {"an empty object", "{}", std::nullopt},
      {"a trailing comma", R"({"text":"a",})", std::nullopt},
      {"a trailing comma in an array", R"({"text":"a","a":[1,]})", std::nullopt},
      {"a missing comma", R"({"text":"a" "b":1})", std::nullopt},
      {"a missing colon", R"({"text" "a"})", std::nullopt},
      {"a key that is not a string", R"({text:"a"})", std::nullopt},
      {"single quotes", R"({'text':'a'})", std::nullopt},
      {"an unclosed array", R"({"text":"a","a":[1})", std::nullopt},
      {"a comment", R"({"text":"a"/**/})", std::nullopt},
      {"a literal in capitals", R"({"text":"a","t":True})", std::nullopt},
      {"a literal cut short", R"({"text":"a","t":tru})", std::nullopt},
      {"a raw tab in a string", "{\"text\":\"a\tb\"}", std::nullopt},
      {"a raw line feed in a skipped string", "{\"text\":\"a\",\"b\":\"\n\"}", std::nullopt},
      {"an unknown escape", R"({"text":"\a"})", std::nullopt},
      {"a bad escape in a skipped string", R"({"text":"a","b":"\x"})", std::nullopt},
      {"\\u with three hex digits", R"({"text":"\u00e"})", std::nullopt},
      {"\\u with a non-hex digit", R"({"text":"\u00eg"})", std::nullopt},
      {"a lone high surrogate", R"({"text":"\ud83d"})", std::nullopt},
      {"a high surrogate before another character", R"({"text":"\ud83dx"})", std::nullopt},
      {"two high surrogates", R"({"text":"\ud83d\ud83d"})", std::nullopt},
      {"a lone low surrogate", R"({"text":"\ude00"})", std::nullopt},
  });
}

TEST(JsonReader, RefusesNumbersOutsideTheGrammar) {
  // Each number is placed in the member after "text", so skipped values are held to the grammar as
  // well: "01" makes {"text":"a","n":01}, which is refused although "a" was already read.
  for (const char* number : {"01", "-", "+1", ".5", "1.", "1e", "1e+", "-.5", "0x10", "1.5.2",
                             "Infinity", "NaN", "- 1", "1_000"}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(readJsonStringMember(std::string(R"({"text":"a","n":)") + number + "}", "text"),
              std::nullopt);
  }
}

TEST(JsonReader, RefusesIllFormedUtf8InAnyString) {
  // None of these holds a NUL, so plain char pointers keep every byte. The overlong forms \xc0\xaf
  // and \xe0\x80\xaf both carry the bits of 0x2F, and \xf4\x90\x80\x80 would be 0x110000, one past
  // the last code point.
  const std::vector<const char*> sequences = {
      "\x80",              // a stray continuation byte
      "\xc3",              // a lead byte without its continuation
      "\xc3\x28",          // a lead byte before ASCII
      "\xc0\xaf",          // an overlong '/'
      "\xc1\xbf",          // an overlong two-byte form
      "\xe0\x80\xaf",      // an overlong three-byte form
      "\xf0\x80\x80\xaf",  // an overlong four-byte form
      "\xed\xa0\x80",      // the surrogate U+D800 encoded
      "\xed\xbf\xbf",      // the surrogate U+DFFF encoded
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf5\x80\x80\x80",  // a lead byte that never starts a sequence
      "\xff",              // a byte that never occurs
      "\xe2\x82",          // a three-byte form cut short
  };
  for (const char* bytes : sequences) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    // Three places are tried: the wanted string, then a member name, then a string inside a
    // skipped array. A cut-short form is followed by the closing quote, which must not be
    // swallowed as its continuation.
    EXPECT_EQ(readJsonStringMember(std::string("{\"text\":\"a") + bytes + "\"}", "text"),
              std::nullopt);
    EXPECT_EQ(readJsonStringMember(std::string("{\"text\":\"a\",\"b") + bytes + "\":1}", "text"),
              std::nullopt);
    EXPECT_EQ(
        readJsonStringMember(std::string("{\"text\":\"a\",\"b\":[\"") + bytes + "\"]}", "text"),
        std::nullopt);
  }
  // The edges of the well-formed ranges are taken.
  for (const char* bytes : {"\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80",
                            "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    // In order these are U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+10000 and U+10FFFF: the ends of
    // each length and both sides of the surrogate gap. The bytes must come back unchanged.
    EXPECT_EQ(readJsonStringMember(std::string("{\"text\":\"") + bytes + "\"}", "text"), bytes);
  }
}

TEST(JsonReader, NestingIsBounded) {
  // The document's object is the first level.
  EXPECT_EQ(readJsonStringMember(nestedArrays(kMaxJsonDepth - 1), "text"), "x");
  // One array more makes kMaxJsonDepth + 1 levels, the smallest depth that is refused.
  EXPECT_EQ(readJsonStringMember(nestedArrays(kMaxJsonDepth), "text"), std::nullopt);
  std::string objects = R"({"text":"x","a":)";
  // Starting at 1 leaves room for the outer object. With a bound of 4 this adds three objects,
  // giving {"text":"x","a":{"b":{"b":{"b":1}}}}, exactly four levels; the number inside adds none.
  for (int i = 1; i < kMaxJsonDepth; ++i) objects += R"({"b":)";
  const std::string closing(kMaxJsonDepth - 1, '}');
  EXPECT_EQ(readJsonStringMember(objects + "1" + closing + "}", "text"), "x");
  // Far deeper than any stack would take, cut off or whole: refused at once.
  const int hostile = 1000000;
  EXPECT_EQ(readJsonStringMember(R"({"a":)" + std::string(hostile, '['), "text"), std::nullopt);
  // Here "text" is present and the brackets balance, so only the depth can cause the refusal; the
  // cut-off document above has no "text" at all and mainly shows that the reader survives it.
  EXPECT_EQ(readJsonStringMember(nestedArrays(hostile), "text"), std::nullopt);
}

}  // namespace
}  // namespace vesperin
