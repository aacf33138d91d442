/*
 * Implements the apps, containers, certs and cert export commands. Each command selects a key with
 * SelectKey, then opens Application and Container objects nested inside the Device, so their
 * handles close in reverse order when their scopes end. The listing commands fill a JSON array and
 * a table together and print one of them. RunCertExport fetches a single certificate and writes it
 * as DER or PEM to a file or to standard output. With --json it describes the result in a document
 * instead.
 */
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cert_fields.h"
#include "cli_error.h"
#include "commands.h"
#include "key_session.h"
#include "output.h"

namespace cli {

namespace {

// The order in which certs tries each usage, so a container's rows come out as sign, then enc,
// then ca.
const CertUsage kUsages[] = {CertUsage::kSign, CertUsage::kEnc, CertUsage::kCa};

// Any text other than "enc" or "ca" gives kSign.
CertUsage UsageOf(const std::string& text) {
  if (text == "enc") return CertUsage::kEnc;
  if (text == "ca") return CertUsage::kCa;
  return CertUsage::kSign;
}

// The applications a command covers: --app, or all of them.
std::vector<std::string> AppsOf(Device& device, const Args& args) {
  // The --app name is taken as given, without checking it against the key's list. An absent
  // application fails later, when it is opened.
  if (args.app) return {*args.app};
  return device.Applications();
}

// Gives null in JSON when the value is not available, instead of an empty string.
QJsonValue OrNull(bool present, const std::string& text) {
  return present ? QJsonValue(Str(text)) : QJsonValue(QJsonValue::Null);
}

// Writes all of data to the file (created with mode 0644 or truncated) or to standard output.
void WriteOut(const std::string& target, const std::string& data) {
  // "-" selects standard output. Any other target is opened in "wb" mode, which creates the file
  // or truncates it.
  FILE* out = target == "-" ? stdout : std::fopen(target.c_str(), "wb");
  if (out == nullptr)
    throw Failure(kExitIo, "io", "cannot write " + target + ": " + std::strerror(errno));
  // All three steps run before anything is checked, so a failed write still flushes and closes the
  // file.
  const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
  const bool flushed = std::fflush(out) == 0;
  // Standard output is flushed but never closed.
  const bool closed = out == stdout || std::fclose(out) == 0;
  if (!written || !flushed || !closed)
    throw Failure(kExitIo, "io", "cannot write " + target + ": " + std::strerror(errno));
}

}  // namespace

void RunApps(const Args& args) {
  Device device(SelectKey(args));
  QJsonArray apps;
  Table table({"APPLICATION"});
  for (const std::string& name : device.Applications()) {
    QJsonObject app;
    app.insert("name", Str(name));
    apps.append(app);
    table.Add({name});
  }
  if (args.json) {
    QJsonObject doc;
    doc.insert("applications", apps);
    PrintJson(doc);
  } else if (table.Empty()) {
    PrintMessage("the key holds no application");
  } else {
    table.Print();
  }
}

void RunContainers(const Args& args) {
  Device device(SelectKey(args));
  QJsonArray containers;
  Table table({"APPLICATION", "CONTAINER", "TYPE"});
  // Every container is opened to read its type. Any failure to open or query one throws, and the
  // command ends with nothing printed.
  for (const std::string& appName : AppsOf(device, args)) {
    Application app(device, appName);
    for (const std::string& name : app.Containers()) {
      Container container(app, name);
      const std::string type = container.Type();
      QJsonObject c;
      c.insert("app", Str(appName));
      c.insert("name", Str(name));
      c.insert("type", Str(type));
      containers.append(c);
      table.Add({appName, name, type});
    }
  }
  if (args.json) {
    QJsonObject doc;
    doc.insert("containers", containers);
    PrintJson(doc);
  } else if (table.Empty()) {
    PrintMessage("no containers");
  } else {
    table.Print();
  }
}

void RunCerts(const Args& args) {
  Device device(SelectKey(args));
  QJsonArray certs;
  Table table({"APPLICATION", "CONTAINER", "USAGE", "SUBJECT", "ISSUER", "NOT AFTER", "SHA-256"});
  for (const std::string& appName : AppsOf(device, args)) {
    Application app(device, appName);
    // --container restricts the listing to that one name in every covered application. An
    // application that lacks it makes the Container constructor throw.
    const std::vector<std::string> names =
        args.container ? std::vector<std::string>{*args.container} : app.Containers();
    for (const std::string& name : names) {
      Container container(app, name);
      for (CertUsage usage : kUsages) {
        const auto der = container.Certificate(usage);
        // No certificate of this usage. That usage is skipped without a row.
        if (!der) continue;
        const CertFields f = ReadCertFields(*der);
        QJsonObject c;
        c.insert("app", Str(appName));
        c.insert("container", Str(name));
        c.insert("usage", UsageName(usage));
        // When the DER cannot be parsed, the name and serial fields become null. sha256 is
        // inserted whether or not parsing worked.
        c.insert("subject_cn", OrNull(f.parsed, f.subject_cn));
        c.insert("issuer_cn", OrNull(f.parsed, f.issuer_cn));
        c.insert("serial", OrNull(f.parsed, f.serial));
        // The dates are null when the certificate was not parsed, and also when it parsed but the
        // date came out empty.
        c.insert("not_before", OrNull(f.parsed && !f.not_before.empty(), f.not_before));
        c.insert("not_after", OrNull(f.parsed && !f.not_after.empty(), f.not_after));
        c.insert("sha256", Str(f.sha256));
        certs.append(c);
        // An unparsed certificate shows "(not readable)" as its subject, and the other columns
        // show whatever the fields hold.
        table.Add({appName, name, UsageName(usage), f.parsed ? f.subject_cn : "(not readable)",
                   f.issuer_cn, f.not_after, f.sha256});
      }
    }
  }
  if (args.json) {
    QJsonObject doc;
    doc.insert("certificates", certs);
    PrintJson(doc);
  } else if (table.Empty()) {
    PrintMessage("no certificates");
  } else {
    table.Print();
  }
}

void RunCertExport(const Args& args) {
  const bool to_stdout = args.output == "-";
  // Raw DER is refused on a terminal unless --json is given. With --json the document carries PEM
  // instead.
  if (to_stdout && args.format == "der" && !args.json && isatty(STDOUT_FILENO))
    throw UsageError("DER is binary: give -o FILE, or --format pem to see it on the terminal");

  Device device(SelectKey(args));
  const std::string appName = device.ChooseApplication(args);
  Application app(device, appName);
  Container container(app, *args.container);
  const CertUsage usage = UsageOf(*args.usage);
  const auto der = container.Certificate(usage);
  // A missing certificate is reported as not_found with exit 1, and it still carries
  // SAR_CERTNOTFOUNTERR so scripts see the SKF code.
  if (!der) {
    CliError e = Failure(kExitFailure, "not_found",
                         "container " + *args.container + " holds no " + UsageName(usage) + " certificate");
    e.sar = SAR_CERTNOTFOUNTERR;
    throw e;
  }
  // The PEM is built even when DER is requested, because the JSON path to standard output needs
  // it.
  const std::string pem = ToPem(*der);
  const std::string data =
      args.format == "pem" ? pem : std::string(reinterpret_cast<const char*>(der->data()), der->size());

  if (!args.json) {
    WriteOut(args.output, data);
    // When the data went to standard output, no "wrote" message is added after it.
    if (!to_stdout) PrintMessage("wrote " + args.output);
    return;
  }
  // With --json standard output carries the document: the certificate goes to the file, or
  // into the document as PEM.
  QJsonObject cert;
  cert.insert("app", Str(appName));
  cert.insert("container", Str(*args.container));
  cert.insert("usage", UsageName(usage));
  cert.insert("sha256", Str(ReadCertFields(*der).sha256));
  cert.insert("size", static_cast<qint64>(der->size()));
  // When the document goes to standard output, the certificate is always embedded as PEM, whatever
  // --format says.
  if (to_stdout) {
    cert.insert("format", "pem");
    cert.insert("pem", Str(pem));
  } else {
    // The file is written before the document is printed, so a write failure throws before any
    // JSON appears.
    WriteOut(args.output, data);
    cert.insert("format", Str(args.format));
    cert.insert("file", Str(args.output));
  }
  QJsonObject doc;
  doc.insert("certificate", cert);
  PrintJson(doc);
}

}  // namespace cli
