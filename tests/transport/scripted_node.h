// A socket node that answers from a script: it records every request as it arrived on the
// wire and sends back whatever bytes the test's handler returns, well-formed or not.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace transport_test {

struct WireRequest {
  uint8_t magic = 0;
  uint8_t version = 0;
  int cdb_len = 0;
  int direction = 0;
  std::vector<uint8_t> cdb;   // all 16 bytes of the block
  uint32_t data_len = 0;
  std::vector<uint8_t> data;  // data-out bytes
  int connection = 0;         // which connection carried it (1, 2, ...)
};

// Answer bytes: status, data-in length (as stated), then the data.
std::string WireAnswer(int32_t status, const std::vector<uint8_t>& data = {});
std::string WireAnswerStating(int32_t status, uint32_t stated, const std::vector<uint8_t>& data);

class ScriptedNode {
 public:
  // The raw bytes to send back, and whether to hang up after them (a key pulled out
  // mid-answer). An empty answer hangs up unanswered.
  struct Reply {
    Reply(std::string b, bool hang_up = false) : bytes(std::move(b)), close(hang_up) {}
    std::string bytes;
    bool close;
  };
  using Handler = std::function<Reply(const WireRequest&)>;

  ScriptedNode(const std::string& path, Handler handler);
  ~ScriptedNode();
  ScriptedNode(const ScriptedNode&) = delete;
  ScriptedNode& operator=(const ScriptedNode&) = delete;

  std::vector<WireRequest> Requests();
  const std::string& path() const { return path_; }

 private:
  void Serve();
  void ServeConnection(int fd, int number);

  std::string path_;
  Handler handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mu_;
  std::vector<WireRequest> requests_;
  std::thread thread_;
};

}  // namespace transport_test
