// A recorded key session played back: a device node (a socket node, as the simulator's) that
// answers every command from a quirno-keysim recording instead of from a card. Each request
// must be the next recorded command of the node, byte for byte (direction, command block, data
// length, data sent; bytes the recording masked match anything), and gets the recorded answer.
// The first request that differs, or one past the end, is answered -EIO (as a key that went
// away) and kept as the node's mismatch, as is every one after it.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qtest {

// One line of a recording: NODE DIR CDB LEN OUT IN STATUS.
struct RecordedCommand {
  std::string node;
  int direction = 0;           // -1 none, -2 to the device, -3 from the device
  std::vector<uint8_t> cdb;
  uint32_t data_len = 0;
  std::string out;             // upper-case hexadecimal, "**" for a masked byte, "" for none
  std::vector<uint8_t> in;
  bool answered = true;        // false: the key gave no answer ("none")
  int32_t status = 0;
};

// Parses a recording (comment lines start with '#'); false with the line's number and
// the reason in *error when a line is not a recorded command.
bool ParseRecording(const std::string& text, std::vector<RecordedCommand>* commands,
                    std::string* error);

// The response APDU (data and status word) carried by a family-2 reply frame in a
// recorded read: "12", length (big-endian, 2 bytes), data. Empty when it is not one.
std::vector<uint8_t> Mass2Response(const RecordedCommand& read);
// The command APDU of a family-2 request frame in a recorded write; empty when not one.
std::vector<uint8_t> Mass2Command(const RecordedCommand& write);

class ReplayNode {
 public:
  // Serves the commands recorded for `node` at `path`.
  ReplayNode(std::string path, const std::vector<RecordedCommand>& recording,
             const std::string& node);
  ~ReplayNode();  // stops serving and removes the node
  ReplayNode(const ReplayNode&) = delete;
  ReplayNode& operator=(const ReplayNode&) = delete;

  // Creates the node and starts serving; false with a message when it can't.
  bool Start(std::string* error);

  size_t Served() const { return served_; }
  size_t Size() const { return script_.size(); }
  // What the first unexpected request was; empty while every request was the recorded one.
  std::string Mismatch() const;

 private:
  void Run();
  bool Serve(int fd);  // false: close the connection
  std::string Differs(const RecordedCommand& want, int direction, const uint8_t* cdb,
                      unsigned cdb_len, uint32_t data_len, const std::vector<uint8_t>& out) const;

  const std::string path_;
  std::vector<RecordedCommand> script_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<size_t> served_{0};
  mutable std::mutex mu_;
  std::string mismatch_;
};

}  // namespace qtest
