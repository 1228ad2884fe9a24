#pragma once
// --interactive's keyboard: every key goes to the firmware, except the simulator's own
// commands behind Ctrl-A (as in QEMU): Ctrl-A b presses the button, Ctrl-A x quits, Ctrl-A h
// shows the help, and Ctrl-A Ctrl-A sends a Ctrl-A to the firmware.
namespace sim::cli {

class KeyCommands {
 public:
  static constexpr char kEscape = 0x01;  // Ctrl-A
  static constexpr const char* kHelp =
      "Ctrl-A b  press the button\n"
      "Ctrl-A x  quit\n"
      "Ctrl-A h  this help\n"
      "Ctrl-A Ctrl-A  send Ctrl-A to the firmware\n"
      "every other key goes to the firmware\n";

  enum class Action { None, Send, Press, Quit, Help, Unknown };
  struct Result {
    Action action;
    char key;  // the byte for Send, the key after Ctrl-A for Unknown
  };

  Result Feed(char key) {
    if (!escaped_) {
      if (key == kEscape) {
        escaped_ = true;
        return {Action::None, key};
      }
      return {Action::Send, key};
    }
    escaped_ = false;
    switch (key) {
      case 'b':
      case 'B': return {Action::Press, key};
      case 'x':
      case 'X': return {Action::Quit, key};
      case 'h':
      case 'H':
      case '?': return {Action::Help, key};
      case kEscape: return {Action::Send, key};
      default: return {Action::Unknown, key};
    }
  }

 private:
  bool escaped_ = false;
};

}  // namespace sim::cli
