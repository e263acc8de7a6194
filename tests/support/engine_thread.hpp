#pragma once
// An engine, set up and listening, served on a thread of its own until this goes.
#include <thread>

#include "http/engine.hpp"

namespace testkit {

class EngineThread {
 public:
  explicit EngineThread(http::Engine& engine)
      : engine_(engine), thread_([&engine] { (void)engine.Serve(); }) {}
  ~EngineThread() {
    engine_.Stop();
    thread_.join();
  }
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

 private:
  http::Engine& engine_;
  std::thread thread_;
};

}  // namespace testkit
