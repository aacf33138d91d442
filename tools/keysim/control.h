// The control socket: a Unix-domain stream socket in the simulator's directory through which
// another process plugs and unplugs keys, sets faults and reads statistics while the
// simulator runs. The protocol is text: one command per line, one answer line per command,
// "ok[ details]" or "error <message>" (see Simulator::Control and README.md).
#pragma once
#include <functional>
#include <string>
#include <thread>

namespace keysim {

class ControlServer {
 public:
  using Handler = std::function<std::string(const std::string& line)>;
  ControlServer(std::string path, Handler handler);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Creates the socket (replacing a stale one) and starts serving; false with a message
  // when another simulator is serving it or it can't be created.
  bool Start(std::string* error);
  void Stop();

 private:
  void Run();

  std::string path_;
  Handler handler_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
};

// Sends one command line to the simulator serving dir and reads its answer line (without
// the newline). False with a message when no simulator answers.
bool ControlRequest(const std::string& dir, const std::string& line, std::string* answer,
                    std::string* error);

}  // namespace keysim
