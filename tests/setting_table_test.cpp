// The table of the node's settings against what is written about them: the
// help lists every row with its default, and docs/settings.md lists the same
// settings in the same order with the same defaults. (The environment file
// is held to the table where it is installed, in service_unit_test.)
#include "turn/setting_table.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "temp_files.hpp"
#include "turn/entry.hpp"

namespace vesperin {
namespace {

TEST(SettingTable, NamesAreTheNodesOwnAndUnique) {
  std::set<std::string> names;
  for (const Setting& setting : settingTable()) {
    EXPECT_EQ(std::string(setting.name).rfind("TALVANE_", 0), 0u) << setting.name;
    EXPECT_TRUE(names.insert(setting.name).second) << setting.name << " twice";
  }
}

// The help: the usage (its example wrapped as a shell command, where the
// usage text has it on one line) and the options, then one line per setting
// in the table's order with its default, then the exit statuses.
TEST(SettingTable, TheHelpListsEverySettingWithItsDefault) {
  const std::string help = helpText("talvane");
  const std::string usage = usageText("talvane");
  const std::string synopsis = usage.substr(0, usage.find("Example:"));
  ASSERT_EQ(help.rfind(synopsis + "Example:\n\n  talvane enp3s0 ", 0), 0u);
  EXPECT_NE(help.find(" \\\n    "), std::string::npos) << help;
  std::size_t at = help.find("\nOptions:");
  ASSERT_NE(at, std::string::npos);
  for (const Setting& setting : settingTable()) {
    SCOPED_TRACE(setting.name);
    const std::size_t line = help.find(std::string("\n  ") + setting.name + " ", at);
    ASSERT_NE(line, std::string::npos) << "missing, or out of the table's order";
    const std::size_t end = help.find('\n', line + 1);
    const std::string text = help.substr(line + 1, end - line - 1);
    EXPECT_NE(text.find(setting.meaning), std::string::npos) << text;
    const std::string range = setting.range.empty() ? "" : "; " + setting.range;
    const std::string suffix = range + " (default: " + shownDefault(setting) + ")";
    ASSERT_GE(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    at = end;
  }
  // The interface the service sets, after the node's own settings.
  EXPECT_NE(
      help.find("\n  R1_NETWORK_INTERFACE  the interface the microphone stream is joined on", at),
      std::string::npos)
      << help;
  EXPECT_NE(help.find("\nExit status:\n\n"
                      "  0  stopped by SIGINT or SIGTERM; with --check: every part is ready\n"
                      "  1  an argument missing or too many, a bad setting, or a failed start;\n"
                      "     with --check: a part is not ready\n"
                      "  2  an unknown option\n",
                      at),
            std::string::npos)
      << help;
}

// The ranges the help shows are those the readers take.
TEST(SettingTable, TheHelpShowsTheRangesTheReadersTake) {
  const std::vector<std::pair<std::string, std::string>> ranges = {
      {"TALVANE_BARGE_IN_MS", "50 to 2000 ms"},  {"TALVANE_EARLY_START", "1 to 899 ms"},
      {"TALVANE_WHISPER_LIMIT", "1 to 86400 s"}, {"TALVANE_PIPER_LIMIT", "1 to 86400 s"},
      {"TALVANE_FFMPEG_LIMIT", "1 to 86400 s"},  {"TALVANE_BARGE_IN", "on or off"},
  };
  const std::string help = helpText("talvane");
  for (const auto& [name, range] : ranges) {
    SCOPED_TRACE(name);
    const std::size_t line = help.find("\n  " + name + " ");
    ASSERT_NE(line, std::string::npos);
    const std::string text = help.substr(line, help.find('\n', line + 1) - line);
    EXPECT_NE(text.find("; " + range + " (default: "), std::string::npos) << text;
  }
  // Past each end, the reader refuses the value.
  for (const Setting& setting : settingTable()) {
    ConversationConfig config;
    if (std::string(setting.name) == "TALVANE_BARGE_IN_MS") {
      EXPECT_EQ(setting.field.read(setting.name, "50", config), "");
      EXPECT_EQ(setting.field.read(setting.name, "2000", config), "");
      EXPECT_NE(setting.field.read(setting.name, "49", config), "");
      EXPECT_NE(setting.field.read(setting.name, "2001", config), "");
    }
    if (std::string(setting.name) == "TALVANE_EARLY_START") {
      EXPECT_EQ(setting.field.read(setting.name, "1", config), "");
      EXPECT_EQ(setting.field.read(setting.name, "899", config), "");
      EXPECT_NE(setting.field.read(setting.name, "0", config), "");
      EXPECT_NE(setting.field.read(setting.name, "900", config), "");
    }
  }
}

// How docs/settings.md writes a default: a value in backquotes or bare, a
// path under the base directory by its part below it.
bool docsShowDefault(const std::string& cell, const Setting& setting) {
  const std::string shown = shownDefault(setting);
  const std::string base = kBaseDir + "/";
  if (shown.rfind(base, 0) == 0) {
    return cell == "`" + shown.substr(base.size()) + "` under the base directory";
  }
  return cell == shown || cell == "`" + shown + "`";
}

TEST(SettingTable, TheGuideListsEverySettingWithItsDefault) {
  const std::string guide = test::readFile(std::string(VESPERIN_SOURCE_DIR) + "/docs/settings.md");
  ASSERT_FALSE(guide.empty());
  // The rows of the guide's table: | `NAME` | what | values | default |
  const std::regex row("\n\\| `(TALVANE_[A-Z_]+)` \\|[^\n]*\\| ([^|\n]+) \\|(?=\n)");
  std::vector<std::pair<std::string, std::string>> rows;
  for (std::sregex_iterator it(guide.begin(), guide.end(), row), end; it != end; ++it) {
    rows.emplace_back((*it)[1], (*it)[2]);
  }
  const std::vector<Setting>& table = settingTable();
  std::vector<std::string> guideNames;
  std::vector<std::string> tableNames;
  for (const auto& [name, cell] : rows) guideNames.push_back(name);
  for (const Setting& setting : table) tableNames.push_back(setting.name);
  ASSERT_EQ(guideNames, tableNames) << "docs/settings.md lists other settings, or in another order";
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_TRUE(docsShowDefault(rows[i].second, table[i]))
        << table[i].name << ": the guide says " << rows[i].second << ", the node "
        << shownDefault(table[i]);
  }
}

// Every default is a value its own reader takes.
TEST(SettingTable, EveryDefaultIsTaken) {
  for (const Setting& setting : settingTable()) {
    if (setting.defaultValue.empty()) continue;
    ConversationConfig config;
    EXPECT_EQ(setting.field.read(setting.name, setting.defaultValue, config), "") << setting.name;
  }
}

}  // namespace
}  // namespace vesperin
