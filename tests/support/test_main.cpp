// Test entry point. glog keeps no log files here and writes to standard error only at
// WARNING and above so that suites stay readable; suites that check trace records attach
// a log sink, which still sees every INFO record.
#include <glog/logging.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!google::IsGoogleLoggingInitialized()) {
    FLAGS_logtostderr = false;
    FLAGS_minloglevel = google::GLOG_INFO;
    FLAGS_stderrthreshold = google::GLOG_WARNING;
    google::InitGoogleLogging(argv[0]);
    for (int s = google::GLOG_INFO; s < google::NUM_SEVERITIES; ++s)
      google::SetLogDestination(static_cast<google::LogSeverity>(s), "");
  }
  return RUN_ALL_TESTS();
}
