// The interactive keyboard's Ctrl-A commands.
#include "cli/key_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim::cli {
namespace {

using A = KeyCommands::Action;

TEST(KeyCommands, EveryKeyGoesToTheFirmwareButTheCommandsBehindCtrlA) {
  struct Case {
    std::string keys;
    std::string sent;         // bytes for the firmware
    std::vector<A> commands;  // everything else, in order
  };
  const std::string ctrl_a(1, KeyCommands::kEscape);
  const Case cases[] = {
      {"abc q b \x03\x1a\r", "abc q b \x03\x1a\r", {}},  // q, b, space, Ctrl-C, Ctrl-Z are keys
      {ctrl_a + "b", "", {A::Press}},
      {ctrl_a + "Bx" + ctrl_a + "b", "x", {A::Press, A::Press}},
      {ctrl_a + "x", "", {A::Quit}},
      {ctrl_a + "h" + ctrl_a + "?", "", {A::Help, A::Help}},
      {"a" + ctrl_a + ctrl_a + "b", "a" + ctrl_a + "b", {}},  // Ctrl-A Ctrl-A sends one Ctrl-A
      {ctrl_a + "zy", "y", {A::Unknown}},                     // an unknown command is dropped
  };
  for (const Case& c : cases) {
    KeyCommands keys;
    std::string sent;
    std::vector<A> commands;
    for (const char k : c.keys) {
      const KeyCommands::Result r = keys.Feed(k);
      if (r.action == A::Send) {
        sent.push_back(r.key);
      } else if (r.action != A::None) {
        commands.push_back(r.action);
      }
    }
    EXPECT_EQ(sent, c.sent) << c.keys;
    EXPECT_EQ(commands, c.commands) << c.keys;
  }
}

}  // namespace
}  // namespace sim::cli
