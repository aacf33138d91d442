// What the window asks of each certificate — subject CN (27), issuer CN (9), notBefore (21),
// notAfter (22), one after another — through GetCertInfo, against libcrypto's d2i_X509 and
// mbedTLS's parser plus the same four fields, over the same certificates in one run.
//
// Certificates: the system CA bundle (QUIRNO_BENCH_BUNDLE, default
// /etc/ssl/certs/ca-certificates.crt) plus the fuzz seed corpus (SM2 and others). The
// "common" set holds the certificates that all three parsers accept; GetCertInfo is also
// timed over everything it accepts.
#include <benchmark/benchmark.h>
#include <cryptapi.h>
#include "CAsn1CertX509.h"
#include <glog/logging.h>
#include <mbedtls/oid.h>
#include <mbedtls/x509_crt.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>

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

std::vector<Bytes> ReadPemBundle(const std::string& path) {
  std::vector<Bytes> out;
  std::ifstream f(path);
  std::string line, b64;
  bool in = false;
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  while (std::getline(f, line)) {
    if (line.rfind("-----BEGIN CERTIFICATE-----", 0) == 0) {
      in = true;
      b64.clear();
    } else if (line.rfind("-----END CERTIFICATE-----", 0) == 0) {
      in = false;
      Bytes der;
      unsigned acc = 0;
      int bits = 0;
      for (char c : b64) {
        size_t v = kAlphabet.find(c);
        if (v == std::string::npos) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
          bits -= 8;
          der.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
        }
      }
      out.push_back(der);
    } else if (in) {
      b64 += line;
    }
  }
  return out;
}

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

template <bool (*Way)(const Bytes&, std::string*)>
void BM_Window(benchmark::State& state, const std::vector<Bytes>* certs) {
  for (auto _ : state) {
    for (const Bytes& der : *certs) benchmark::DoNotOptimize(Way(der, nullptr));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * certs->size()));
}

// Collects the time per certificate of each benchmark and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark; else the single run.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[r.run_name.function_name] = r.GetAdjustedCPUTime();
        median_ = true;
      }
      else if (r.run_type == Run::RT_Iteration && r.repetitions <= 1)
        times_[r.run_name.function_name] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double ours = times_["GetCertInfo/common"];
    if (ours <= 0) return;
    std::printf("\nratios over the common set (CPU time of the other / CPU time of GetCertInfo%s):\n",
                median_ ? ", medians of the repetitions" : "");
    std::printf("  libcrypto d2i_X509 + 4 fields : %.1fx\n", times_["libcrypto/common"] / ours);
    std::printf("  mbedTLS parse + 4 fields      : %.1fx\n", times_["mbedtls/common"] / ours);
  }

 private:
  std::map<std::string, double> times_;
  bool median_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  FLAGS_minloglevel = google::GLOG_WARNING;  // GetCertInfo's INFO traces are not measured here
  FLAGS_logtostderr = true;
  LoadSets();
  Sets& s = TheSets();
  benchmark::RegisterBenchmark("GetCertInfo/common", BM_Window<ViaGetCertInfo>, &s.common);
  benchmark::RegisterBenchmark("libcrypto/common", BM_Window<ViaLibcrypto>, &s.common);
  benchmark::RegisterBenchmark("mbedtls/common", BM_Window<ViaMbedtls>, &s.common);
  benchmark::RegisterBenchmark("model/common", BM_Window<ViaModel>, &s.common);
  benchmark::RegisterBenchmark("GetCertInfo/all_accepted", BM_Window<ViaGetCertInfo>, &s.ours);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
