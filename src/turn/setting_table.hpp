// The table of the voice node's TALVANE_* settings: for each one its name,
// what it sets, its default, the reader of its text and the field of the
// configuration it fills. The table alone drives how the node resolves its
// settings (resolveVoiceNode in entry.hpp) and the list of settings in its
// help, and a test holds docs/settings.md and the service's environment file
// to it. So a new setting is one row here, beside the field it fills in
// config.hpp; the resolution and the help take it from the row, and the
// test then asks for its line in docs/settings.md and in the environment
// file. Nothing else lists the settings.
//
// The table is built once, on first use, and never changes; reading it is
// safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "base/setting_names.hpp"
#include "base/settings.hpp"

namespace vesperin {

// The field of the configuration a setting fills, and the reader of its
// text. Type-checked where a row is written: the reader reads the type of
// the field.
class SettingField {
 public:
  template <typename Record, typename T>
  SettingField(SettingReader<T> reader, Record ConversationConfig::*record, T Record::*member)
      : readInto([reader, record, member](const std::string& name, const std::string& text,
                                          ConversationConfig& config) {
          return reader(name, text, config.*record.*member);
        }),
        addressIn([record, member](const ConversationConfig& config) -> const void* {
          return &(config.*record.*member);
        }) {}

  // A field of the conversation's own rather than of one engine's record.
  template <typename T>
  SettingField(SettingReader<T> reader, T ConversationConfig::*member)
      : readInto([reader, member](const std::string& name, const std::string& text,
                                  ConversationConfig& config) {
          return reader(name, text, config.*member);
        }),
        addressIn([member](const ConversationConfig& config) -> const void* {
          return &(config.*member);
        }) {}

  // Reads `text` of the setting `name` into the field of `config`. Returns ""
  // when taken, else the one line that refuses it.
  std::string read(const std::string& name, const std::string& text,
                   ConversationConfig& config) const {
    return readInto(name, text, config);
  }

  // Where the field lies in `config`: two settings that fill the same field
  // have the same address.
  const void* in(const ConversationConfig& config) const { return addressIn(config); }

 private:
  std::function<std::string(const std::string&, const std::string&, ConversationConfig&)> readInto;
  std::function<const void*(const ConversationConfig&)> addressIn;
};

// A setting without an optional argument that stands for it.
inline constexpr std::size_t kNoArgument = std::numeric_limits<std::size_t>::max();

// One TALVANE_* setting.
struct Setting {
  const char* name;
  const char* meaning;  // one line of the help, without the default
  // Read like a given text when the setting is not given; empty: the field
  // keeps the value it has.
  std::string defaultValue;
  // How the help and docs/settings.md show the default when it is not the
  // value itself (a long text); nullptr: the value, or "unset" when empty.
  const char* shownDefault;
  // The optional argument after the interface that stands for the setting
  // and wins over it (0 whisper_cli, 1 whisper_model, 2 llm_url), or
  // kNoArgument.
  std::size_t argument;
  SettingField field;
  // The values the setting takes, as the help shows them after its meaning
  // ("50 to 2000 ms"); empty where the meaning says it already.
  std::string range = "";
};

// Every TALVANE_* setting, in the order of the help.
const std::vector<Setting>& settingTable();

// The default as the help shows it: shownDefault, else the value, else
// "unset".
std::string shownDefault(const Setting& setting);

}  // namespace vesperin
