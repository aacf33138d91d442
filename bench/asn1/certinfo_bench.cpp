// What the window asks of each certificate — subject CN (27), issuer CN (9), notBefore (21),
// notAfter (22), one after another — through GetCertInfo, against mbedTLS's X.509 parser plus
// the same four fields, over the same certificates in one run. GetCertInfo is timed twice:
//   default_logging  logging as a user gets it: the library's default configuration (no
//                    configuration file, level 0), every trace record written to glog's INFO
//                    file, here in a temporary folder (TMPDIR) removed at exit;
//   logging_off      INFO records off, as GLOG_minloglevel=1 gives.
// libcrypto's d2i_X509 with the same four fields is a secondary figure.
//
// Certificates: the system CA bundle (QUIRNO_BENCH_BUNDLE, default
// /etc/ssl/certs/ca-certificates.crt) plus the fuzz seed corpus (SM2 and others). The
// "common" set holds the certificates that all three parsers accept; GetCertInfo is also
// timed over everything it accepts.
#include <benchmark/benchmark.h>
#include <cryptapi.h>
#include <ftw.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CAsn1CertX509.h"
#include "CAutoInitLoging.h"
#include "pem.h"
#include <mbedtls/oid.h>
#include <mbedtls/x509_crt.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

using qtest::ReadPemBundle;  // the test suites' PEM reader (tests/support/pem.h)

std::vector<Bytes> ReadCorpus(const std::string& dir) {
  std::vector<Bytes> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    out.emplace_back(s.begin(), s.end());
  }
  closedir(d);
  return out;
}

// ---- the three ways ----

// Four GetCertInfo calls, each with the window's 2000-byte buffer.
bool ViaGetCertInfo(const Bytes& der, std::string* fields) {
  static const int kNumbers[] = {27, 9, 21, 22};
  char buf[2000];
  bool ok = true;
  for (int number : kNumbers) {
    int len = sizeof buf;
    int rc = GetCertInfo(static_cast<int>(der.size()),
                         reinterpret_cast<char*>(const_cast<unsigned char*>(der.data())), number,
                         nullptr, &len, buf);
    if (rc != 0) {
      ok = false;
      len = 0;
    }
    if (fields) fields->append(buf, static_cast<size_t>(len)).push_back('|');
    benchmark::DoNotOptimize(buf);
  }
  return ok;
}

// The object model alone: one parse, four answers (no C entry point, no traces).
bool ViaModel(const Bytes& der, std::string* fields) {
  CAsn1CertX509 cert;
  if (cert.Set(der.data(), static_cast<int>(der.size())) != 0) return false;
  CAsn1Bytes out;
  cert.GetInfo27(out);
  out.push_back('|');
  cert.GetInfo09(out);
  out.push_back('|');
  cert.GetInfo21(out);
  out.push_back('|');
  cert.GetInfo22(out);
  out.push_back('|');
  if (fields) fields->assign(out.begin(), out.end());
  benchmark::DoNotOptimize(out.data());
  return true;
}

void AppendName(X509_NAME* name, std::string* out) {
  int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i < 0) return;
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n > 0) out->append(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
}

void AppendTime(const ASN1_TIME* t, std::string* out) {
  struct tm tm;
  if (!ASN1_TIME_to_tm(t, &tm)) return;
  char text[64];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out->append(text);
}

bool ViaLibcrypto(const Bytes& der, std::string* fields) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x) return false;
  std::string local;
  std::string* out = fields ? fields : &local;
  AppendName(X509_get_subject_name(x), out);
  out->push_back('|');
  AppendName(X509_get_issuer_name(x), out);
  out->push_back('|');
  AppendTime(X509_get0_notBefore(x), out);
  out->push_back('|');
  AppendTime(X509_get0_notAfter(x), out);
  out->push_back('|');
  benchmark::DoNotOptimize(out->data());
  X509_free(x);
  return true;
}

void AppendName(const mbedtls_x509_name* name, std::string* out) {
  for (; name; name = name->next) {
    if (MBEDTLS_OID_CMP(MBEDTLS_OID_AT_CN, &name->oid) == 0) {
      if (name->val.tag == MBEDTLS_ASN1_BMP_STRING) {
        // mbedTLS leaves BMPString as it is; convert to UTF-8 like the others do.
        for (size_t i = 0; i + 1 < name->val.len; i += 2) {
          unsigned c = (name->val.p[i] << 8) | name->val.p[i + 1];
          if (c < 0x80) {
            out->push_back(static_cast<char>(c));
          } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
          } else {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
          }
        }
      } else {
        out->append(reinterpret_cast<const char*>(name->val.p), name->val.len);
      }
      return;
    }
  }
}

void AppendTime(const mbedtls_x509_time& t, std::string* out) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", t.year % 100, t.mon, t.day,
                t.hour, t.min, t.sec);
  out->append(text);
}

bool ViaMbedtls(const Bytes& der, std::string* fields) {
  mbedtls_x509_crt crt;
  mbedtls_x509_crt_init(&crt);
  if (mbedtls_x509_crt_parse_der(&crt, der.data(), der.size()) != 0) {
    mbedtls_x509_crt_free(&crt);
    return false;
  }
  std::string local;
  std::string* out = fields ? fields : &local;
  AppendName(&crt.subject, out);
  out->push_back('|');
  AppendName(&crt.issuer, out);
  out->push_back('|');
  AppendTime(crt.valid_from, out);
  out->push_back('|');
  AppendTime(crt.valid_to, out);
  out->push_back('|');
  benchmark::DoNotOptimize(out->data());
  mbedtls_x509_crt_free(&crt);
  return true;
}

struct Sets {
  std::vector<Bytes> common;  // accepted by all three, same four fields
  std::vector<Bytes> ours;    // everything GetCertInfo accepts
};

Sets& TheSets() {
  static Sets sets;
  return sets;
}

void LoadSets() {
  const char* bundle = std::getenv("QUIRNO_BENCH_BUNDLE");
  std::vector<Bytes> all = ReadPemBundle(bundle ? bundle : "/etc/ssl/certs/ca-certificates.crt");
  for (Bytes& b : ReadCorpus(QUIRNO_CERT_CORPUS)) all.push_back(b);
  Sets& s = TheSets();
  int differ = 0;
  for (const Bytes& der : all) {
    std::string a, b, c;
    if (!ViaGetCertInfo(der, &a)) continue;
    s.ours.push_back(der);
    if (!ViaLibcrypto(der, &b) || !ViaMbedtls(der, &c)) continue;
    if (a != b || a != c) {
      ++differ;  // a field the parsers read differently (another string type): left out
      continue;
    }
    s.common.push_back(der);
  }
  std::printf("certificates: %zu read, %zu accepted by GetCertInfo, %zu common to all three"
              " (%d left out for differing fields)\n",
              all.size(), s.ours.size(), s.common.size(), differ);
}

// INFO records on (glog's default) or off (GLOG_minloglevel=1).
constexpr int kLoggingOn = google::GLOG_INFO;
constexpr int kLoggingOff = google::GLOG_WARNING;

template <bool (*Way)(const Bytes&, std::string*)>
void BM_Window(benchmark::State& state, const std::vector<Bytes>* certs, int minloglevel) {
  const int32_t saved = FLAGS_minloglevel;
  FLAGS_minloglevel = minloglevel;
  for (auto _ : state) {
    for (const Bytes& der : *certs) benchmark::DoNotOptimize(Way(der, nullptr));
  }
  FLAGS_minloglevel = saved;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * certs->size()));
  state.counters["certs"] = static_cast<double>(certs->size());
}

// Collects the CPU time per certificate of each benchmark and prints the ratios at the end.
// With repetitions the fastest repetition stands for a benchmark (the least disturbed by
// other work on the machine), the median beside it; else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const auto n = r.counters.find("certs");
      if (n == r.counters.end() || n->second.value <= 0) continue;
      const double per_cert = r.GetAdjustedCPUTime() / n->second.value;
      Times& t = times_[r.run_name.function_name];
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "min") t.best = per_cert;
        if (r.aggregate_name == "median") t.median = per_cert;
        repeated_ = true;
      } else if (r.repetitions <= 1) {
        t.best = t.median = per_cert;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const Times mbed = times_["mbedtls/common"];
    if (mbed.best <= 0) return;
    std::printf("\nCPU time per certificate over the common set, and its ratio to mbedTLS%s:\n",
                repeated_ ? " (fastest repetition; medians in brackets)" : "");
    Line("mbedTLS parse + 4 fields", "mbedtls/common", mbed);
    Line("GetCertInfo x4, default logging", "GetCertInfo/common/default_logging", mbed);
    Line("GetCertInfo x4, logging off", "GetCertInfo/common/logging_off", mbed);
    Line("libcrypto d2i_X509 + 4 fields", "libcrypto/common", mbed);
  }

 private:
  struct Times {
    double best = 0;
    double median = 0;
  };
  void Line(const char* what, const char* name, const Times& mbed) {
    const auto it = times_.find(name);
    if (it == times_.end() || it->second.best <= 0) return;
    const Times& t = it->second;
    std::printf("  %-32s %8.0f ns %6.2fx", what, t.best, t.best / mbed.best);
    if (repeated_ && mbed.median > 0)
      std::printf("   [%8.0f ns %6.2fx]", t.median, t.median / mbed.median);
    std::printf("\n");
  }
  std::map<std::string, Times> times_;
  bool repeated_ = false;
};

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// A fresh folder for glog's default-directory files, removed with them at exit.
struct LogFolder {
  LogFolder() {
    char tmpl[] = "/tmp/quirno-bench-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path = tmpl;
  }
  ~LogFolder() {
    if (!path.empty()) nftw(path.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
  }
  // Bytes of the log files written so far.
  long long Bytes() const {
    google::FlushLogFiles(google::GLOG_INFO);
    static long long total;
    total = 0;
    nftw(path.c_str(),
         [](const char*, const struct stat* st, int type, struct FTW*) {
           if (type == FTW_F) total += static_cast<long long>(st->st_size);
           return 0;
         },
         8, FTW_PHYS);
    return total;
  }
  std::string path;
};

}  // namespace

int main(int argc, char** argv) {
  // The library's default configuration (level 0: files in glog's default directory), with
  // that directory pointed at a folder of this run.
  LogFolder folder;
  if (folder.path.empty() || setenv("TMPDIR", folder.path.c_str(), 1) != 0) {
    std::perror("log folder");
    return 1;
  }
  if (!qk::StartLogging(qk::SettingsFor(qk::LogConfig{}))) {
    std::fprintf(stderr, "glog already initialised\n");
    return 1;
  }
  // At this rate (some 100 MB of records a second) the 10 MB cap of a log file would have
  // glog start a new file several times a second; glog names its files to the second, so
  // a second new file in the same second fails and records are dropped until the next one.
  // A user's process, writing far slower, never meets this: the cap is lifted here so that
  // every record is written.
  FLAGS_max_log_size = 1800;  // glog's own default
  LoadSets();
  Sets& s = TheSets();
  struct Entry {
    const char* name;
    void (*fn)(benchmark::State&, const std::vector<Bytes>*, int);
    const std::vector<Bytes>* set;
    int minloglevel;
  };
  const Entry entries[] = {
      {"mbedtls/common", BM_Window<ViaMbedtls>, &s.common, kLoggingOn},
      {"GetCertInfo/common/default_logging", BM_Window<ViaGetCertInfo>, &s.common, kLoggingOn},
      {"GetCertInfo/common/logging_off", BM_Window<ViaGetCertInfo>, &s.common, kLoggingOff},
      {"libcrypto/common", BM_Window<ViaLibcrypto>, &s.common, kLoggingOn},
      {"model/common", BM_Window<ViaModel>, &s.common, kLoggingOn},
      {"GetCertInfo/all_accepted/logging_off", BM_Window<ViaGetCertInfo>, &s.ours, kLoggingOff},
  };
  for (const Entry& e : entries) {
    benchmark::RegisterBenchmark(e.name, e.fn, e.set, e.minloglevel)
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
          return *std::min_element(v.begin(), v.end());
        });
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("log files written to %s (removed now): %lld bytes\n", folder.path.c_str(), folder.Bytes());
  google::ShutdownGoogleLogging();
  return 0;
}
