// Serves one simulated key as a Unix-domain stream socket node (the wire protocol of
// sg_wire.h): one thread with a poll loop over the listening socket and every connection,
// so that several clients may be connected at once while the key carries out one command
// at a time, in the order the commands arrive on each connection.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device.h"
#include "keysim.h"
#include "recorder.h"

namespace keysim {

class NodeServer {
 public:
  // on_pulled runs on the node's thread after a pull-out fault has removed the node.
  NodeServer(std::string name, std::string path, std::unique_ptr<Device> device,
             Recorder* recorder, std::function<void()> on_pulled);
  ~NodeServer();
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  // Creates the node (a stale socket left behind by a dead process is replaced) and starts
  // serving. False with a message when the path is taken.
  bool Start(std::string* error);
  // Stops serving: closes every connection, removes the node. Idempotent.
  void Stop();

  void SetFault(const Fault& fault);
  Fault GetFault() const;
  Stats GetStats() const;
  // True once a pull-out fault has removed the node.
  bool Gone() const { return gone_; }

 private:
  struct Connection;
  enum class Outcome { Keep, Close, Pulled };

  void Run();
  Outcome Receive(Connection* c);
  Outcome Serve(Connection* c, const WireRequest& request);
  void Teardown();

  const std::string name_, path_;
  std::unique_ptr<Device> device_;
  Recorder* recorder_;
  std::function<void()> on_pulled_;

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> gone_{false};
  bool stopped_ = false;

  mutable std::mutex mu_;  // fault_ and stats_
  Fault fault_;
  Stats stats_;
};

// Whether a name may be a node: letters, digits, '.', '_', '-', 1 to 64 characters, not
// starting with '.' (names starting with '.' are the simulator's own).
bool ValidNodeName(const std::string& name);

}  // namespace keysim
