// The one-byte command file. Any local user can reach /tmp, so the file is
// taken only when it is a regular file of our own user, opened without
// following links and without blocking (a FIFO there must not stall the
// loop); anything else counts as no command and is never written.
#pragma once

namespace record_test {

class CommandFile {
 public:
  explicit CommandFile(const char* device_path);
  // The byte at offset 0 (0-255), or a value of 0 or less for none.
  int getChar();
  // Writes the byte at offset 0, creating the file 0600; false when refused.
  bool putChar(char c);

 private:
  int openChecked(int flags);
  void refuse(const char* why);

  const char* device_path_;
  bool refused_logged_ = false;  // one log line while the file stays refused
};

}  // namespace record_test
