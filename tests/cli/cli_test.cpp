// karvel-cli run as a program over a simulated demo key (family 2): for each case the exit
// status and values in its JSON document, found by path ("keys/0/serial").
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli_run.h"
#include "sim_keys.h"
#include "test_util.h"

namespace {

// Selects which simulated key a case runs against; kNone plugs nothing in, so the program finds no
// key.
enum class Key {
  kNone,
  kDemo,
  kDemoRefused,  // the node may not be opened
  kDemoPulled,   // pulled out in the middle of reading the certificates
};

// The value at a path of slash-separated object keys and array indexes, as text: strings as
// they are, numbers in decimal, true/false/null; "<missing>" when the path leads nowhere.
std::string At(const QJsonDocument& doc, const std::string& path) {
  // Walks from the root object one slash-separated part at a time. For "keys/0/serial" the parts
  // are "keys", then index "0", then "serial".
  QJsonValue v = doc.object();
  size_t start = 0;
  // The condition start <= size still visits an empty last part after a trailing slash; that part
  // is then looked up as an empty object key.
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (v.isArray()) {
      // On an array the part is read as a decimal index. An index at or past the array's size
      // gives "<missing>".
      const int index = std::atoi(part.c_str());
      if (index >= v.toArray().size()) return "<missing>";
      v = v.toArray().at(index);
    } else if (v.isObject() && v.toObject().contains(QString::fromStdString(part))) {
      v = v.toObject().value(QString::fromStdString(part));
    } else {
      return "<missing>";
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (v.isString()) return v.toString().toStdString();
  if (v.isBool()) return v.toBool() ? "true" : "false";
  if (v.isNull()) return "null";
  // JSON numbers are doubles and are printed as whole numbers through long long, so 131072 reads
  // "131072" and any fraction is dropped.
  if (v.isDouble()) return std::to_string(static_cast<long long>(v.toDouble()));
  // An object or array at the end of the path is reported only as "<structure>", never with its
  // contents.
  return "<structure>";
}

class Cli {
 public:
  // Each Cli has its own simulated keys and temporary directory, so PIN counters and files are not
  // shared between Cli objects. kNone returns before plugging anything in.
  explicit Cli(Key key) {
    if (key == Key::kNone) return;
    EXPECT_TRUE(sim_.Plug("sg0", keysim::Kind::Mass2, "demo"));
    keysim::Fault fault;
    // The fault is set even for kDemo, where refuse_open is false and pull_out_after keeps its
    // default.
    fault.refuse_open = key == Key::kDemoRefused;
    // Listing the certificates takes some 47 commands, the first ten or so to connect.
    if (key == Key::kDemoPulled) fault.pull_out_after = 25;
    EXPECT_TRUE(sim_.SetFault("sg0", fault));
  }
  // Runs karvel-cli with the arguments; pins, when given, are on descriptor 3.
  qtest::RunResult Run(const std::vector<std::string>& args, const std::string& pins = "") {
    // The program path serves both as the file posix_spawn starts and as argv[0].
    std::vector<std::string> argv{KARVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    qtest::RunOptions options;
    // PINs are written to a file that becomes the child's descriptor 3. The case's own arguments
    // must carry --pin-fd 3; with no pins, descriptor 3 is left unopened.
    if (!pins.empty()) {
      options.fd3_file = files_.file("pins");
      qtest::WriteFile(options.fd3_file, pins);
    }
    return qtest::Run(argv, options);
  }
  std::string File(const std::string& name) const { return files_.file(name); }

 private:
  qtest::SimKeys sim_;
  qtest::TempDir files_;
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  Key key;
  const char* pins;  // one per line on descriptor 3 (--pin-fd 3)
  // Compared with RunResult::exit; the table uses 0 for success, 2 for usage errors, 3 for missing
  // or inaccessible keys, 4 for a wrong PIN and 6 for a pulled key.
  int exit;
  // JSON path = value; a path "~" means: standard output contains the value.
  std::vector<std::pair<std::string, std::string>> expect;
};

// A wrong current PIN followed by a matching new pair, so the only failure comes from the current
// PIN, and it costs one try.
const char kWrongPins[] = "00000000\n11111111\n11111111\n";

// Each row is run on a fresh Cli. Rows may therefore change the key, as "PIN changed" does,
// without affecting later rows.
const Case kCases[] = {
    {"list", {"--json", "list"}, Key::kDemo, "", 0,
     {{"schema", "1"}, {"keys/0/serial", "QK2DEMO000000001"}, {"keys/0/label", "Karvel Demo"},
      {"keys/0/family", "2"}, {"keys/0/manufacturer", "Quirno Simulated Keys"},
      {"keys/0/firmware_version", "2.1"}, {"keys/1", "<missing>"}}},
    {"options after the command, key by node", {"list", "--key", "sg0", "--json"}, Key::kDemo, "", 0,
     {{"keys/0/serial", "QK2DEMO000000001"}}},
    {"info by serial", {"info", "--key", "QK2DEMO000000001", "--json"}, Key::kDemo, "", 0,
     {{"key/label", "Karvel Demo"}, {"key/family", "2"}, {"key/total_space", "131072"},
      {"key/max_buffer_size", "2048"}, {"key/hardware_version", "1.0"}}},
    {"containers", {"--json", "containers"}, Key::kDemo, "", 0,
     {{"containers/0/app", "Default"}, {"containers/0/name", "RSA-2048"}, {"containers/0/type", "rsa"},
      {"containers/1/name", "SM2"}, {"containers/1/type", "ecc"}}},
    {"certificates with fingerprints", {"--json", "certs"}, Key::kDemo, "", 0,
     {{"certificates/0/container", "RSA-2048"}, {"certificates/0/usage", "sign"},
      {"certificates/0/subject_cn", "张三"}, {"certificates/0/issuer_cn", "Karvel 演示 RSA 根证书"},
      {"certificates/0/serial", "1001"}, {"certificates/0/not_after", "2046-12-07T15:42:50Z"},
      {"certificates/0/sha256", "2ed2ae1a814ac563aa1b221bbde368d84ed9e5e297f69245b5c4fca3447859ee"},
      // A BMPString common name, read as UTF-8.
      {"certificates/4/subject_cn", "李四 (加密)"}, {"certificates/4/usage", "enc"},
      {"certificates/4/not_before", "2026-12-12T15:42:51Z"},
      {"certificates/5/usage", "ca"}, {"certificates/6", "<missing>"}}},
    {"certificates of one container", {"--json", "certs", "--container", "SM2", "--app", "Default"},
     Key::kDemo, "", 0, {{"certificates/0/container", "SM2"}, {"certificates/3", "<missing>"}}},
    {"PIN status", {"--json", "pin", "status", "--app", "Default"}, Key::kDemo, "", 0,
     {{"app", "Default"}, {"user/max_tries", "6"}, {"user/tries_left", "6"}, {"user/default", "true"},
      {"admin/tries_left", "6"}}},
    {"wrong PIN", {"--json", "pin", "change", "--pin-fd", "3"}, Key::kDemo, kWrongPins, 4,
     {{"error/code", "pin_incorrect"}, {"error/sar", "0x0A000024"}, {"error/tries_left", "5"}}},
    {"wrong administrator PIN", {"pin", "unblock", "--json", "--pin-fd", "3"}, Key::kDemo, kWrongPins, 4,
     {{"error/code", "pin_incorrect"}, {"error/tries_left", "5"}}},
    {"PIN changed", {"--json", "pin", "change", "--pin-fd", "3"}, Key::kDemo, "12345678\n87654321\n87654321\n", 0,
     {{"changed", "true"}, {"pin", "user"}}},
    {"new PINs differ", {"--json", "pin", "change", "--pin-fd", "3"}, Key::kDemo, "12345678\n87654321\n87654322\n", 1,
     {{"error/code", "pin_mismatch"}}},
    {"PINs run out", {"--json", "pin", "change", "--pin-fd", "3"}, Key::kDemo, "12345678\n", 1,
     {{"error/code", "pin_input"}}},
    {"no terminal and no --pin-fd", {"--json", "pin", "change"}, Key::kDemo, "", 2, {{"error/code", "usage"}}},
    {"PIN on the command line", {"--json", "pin", "change", "--pin", "12345678"}, Key::kDemo, "", 2,
     {{"error/code", "usage"}, {"error/sar", "null"}}},
    {"no application of that name", {"--json", "pin", "status", "--app", "Nope"}, Key::kDemo, "", 1,
     {{"error/code", "not_found"}, {"error/sar", "0x0A00002E"}}},
    {"no key", {"--json", "list"}, Key::kNone, "", 3, {{"error/code", "no_key"}}},
    {"no key of that name", {"--json", "info", "--key", "sg9"}, Key::kDemo, "", 3, {{"error/code", "no_key"}}},
    {"key not accessible", {"--json", "list"}, Key::kDemoRefused, "", 3, {{"error/code", "not_accessible"}}},
    {"key removed", {"--json", "certs"}, Key::kDemoPulled, "", 6, {{"error/code", "key_removed"}}},
    {"diagnose", {"--json", "diagnose"}, Key::kDemo, "", 0,
     {{"nodes/0/state", "key"}, {"nodes/0/family", "2"}, {"nodes/0/connects", "true"}, {"keys_usable", "1"}}},
    {"diagnose a refused node", {"--json", "diagnose"}, Key::kDemoRefused, "", 0,
     {{"nodes/0/state", "refused"}, {"keys_usable", "0"}}},
    {"unknown command", {"--json", "frobnicate"}, Key::kNone, "", 2, {{"error/code", "usage"}}},
    {"unknown option", {"--json", "list", "--colour"}, Key::kNone, "", 2, {{"error/code", "usage"}}},
    {"missing value", {"--json", "pin", "status", "--app"}, Key::kNone, "", 2, {{"error/code", "usage"}}},
    {"option the command does not take", {"--json", "certs", "--usage", "sign"}, Key::kNone, "", 2,
     {{"error/code", "usage"}}},
    {"cert export without --usage", {"--json", "cert", "export", "--container", "SM2"}, Key::kNone, "", 2,
     {{"error/code", "usage"}}},
    {"readable table", {"list"}, Key::kDemo, "", 0, {{"~", "Karvel Demo"}, {"~", "QK2DEMO000000001"}}},
};

TEST(KarvelCli, CommandTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new simulated key per case keeps PIN try counts at their initial 6 for every row.
    Cli cli(c.key);
    const qtest::RunResult r = cli.Run(c.args, c.pins);
    EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
    // Only runs given --json must print exactly one JSON document carrying schema 1. Rows such as
    // "readable table" are checked by substring only.
    const bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
    QJsonParseError error{};
    // Parsed even without --json; doc is then empty, and only "~" expectations are meaningful.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    if (json) {
      // An ASSERT failure here returns from the whole test, so the remaining rows are not run.
      ASSERT_EQ(error.error, QJsonParseError::NoError) << "not one JSON document: " << r.out;
      EXPECT_EQ(At(doc, "schema"), "1");
    }
    for (const auto& e : c.expect) {
      if (e.first == "~") EXPECT_NE(r.out.find(e.second), std::string::npos) << e.second << " not in\n" << r.out;
      else EXPECT_EQ(At(doc, e.first), e.second) << e.first << " in " << r.out;
    }
    // PINs go to the key, never to the output.
    EXPECT_EQ(r.out.find("12345678"), std::string::npos);
    // 12345678 is the demo user PIN; no case may echo it on either stream, whether or not the case
    // supplies it.
    EXPECT_EQ(r.err.find("12345678"), std::string::npos);
  }
}

// Wrong PINs until the key locks the PIN: each try reports one fewer; then exit 5.
TEST(KarvelCli, WrongPinsLockThePin) {
  // One Cli for the whole test, so the key's try counter carries across runs: from 6, the five
  // wrong tries report 5 down to 1.
  Cli cli(Key::kDemo);
  for (int left = 5; left >= 1; --left) {
    const qtest::RunResult r = cli.Run({"--json", "pin", "change", "--pin-fd", "3"}, kWrongPins);
    ASSERT_EQ(r.exit, 4) << r.out << r.err;
    EXPECT_EQ(At(QJsonDocument::fromJson(QByteArray::fromStdString(r.out)), "error/tries_left"),
              std::to_string(left));
  }
  // The sixth wrong try uses the last one, and the exit status becomes 5 instead of 4.
  qtest::RunResult r = cli.Run({"--json", "pin", "change", "--pin-fd", "3"}, kWrongPins);
  EXPECT_EQ(r.exit, 5) << r.out << r.err;
  // Locked: the right PIN is refused too, before anything is asked.
  r = cli.Run({"--json", "pin", "change", "--pin-fd", "3"}, "12345678\n87654321\n87654321\n");
  EXPECT_EQ(r.exit, 5) << r.out << r.err;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
  EXPECT_EQ(At(doc, "error/code"), "pin_locked");
  EXPECT_EQ(At(doc, "error/tries_left"), "0");
  // The SAR code differs from the one a wrong but unlocked PIN gives in the table.
  EXPECT_EQ(At(doc, "error/sar"), "0x0A000025");
}

// A PEM export is the key's certificate: openssl reads it back to the same DER bytes, whose
// SHA-256 is the fingerprint that certs shows; DER goes to standard output as it is.
TEST(KarvelCli, ExportedCertificateIsTheKeysCertificate) {
  Cli cli(Key::kDemo);
  // The DER files in DEMO_DIR are the expected bytes for every export below.
  const std::string demo = DEMO_DIR "/";
  const std::string pem = cli.File("sign.pem"), der = cli.File("sign.der");
  qtest::RunResult r = cli.Run({"cert", "export", "--container", "SM2", "--usage", "sign", "--format", "pem",
                                "-o", pem});
  ASSERT_EQ(r.exit, 0) << r.err;
  // openssl turns the PEM export back into DER. Equality with sm2-sign.der shows the PEM carried
  // exactly the certificate bytes.
  r = qtest::Run({"/usr/bin/openssl", "x509", "-in", pem, "-outform", "DER", "-out", der});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string bytes = qtest::ReadFile(der);
  EXPECT_EQ(bytes, qtest::ReadFile(demo + "sm2-sign.der"));

  r = cli.Run({"--json", "certs", "--container", "SM2"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // The fingerprint that certs reports must equal a SHA-256 computed here over the same DER,
  // written as lowercase hex.
  const QByteArray sha = QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256);
  EXPECT_EQ(At(QJsonDocument::fromJson(QByteArray::fromStdString(r.out)), "certificates/0/sha256"),
            sha.toHex().toStdString());

  // With no -o and no --format, the export is raw DER on standard output. RunResult::out holds
  // those bytes unchanged, so they compare byte for byte.
  r = cli.Run({"cert", "export", "--app", "Default", "--container", "RSA-2048", "--usage", "ca"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, qtest::ReadFile(demo + "ca-rsa.der"));
}

}  // namespace
