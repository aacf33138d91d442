/*
 * Implements the list, info and diagnose commands. RunList enumerates the keys, connects to each
 * one to read its DEVINFO, and fills a JSON array and a text table in the same pass; --json
 * decides which of the two is printed. RunInfo keeps each field's text form and JSON form together
 * in one array, so both outputs show the same fields in the same order. RunDiagnose probes the sg
 * nodes, tries a connection only to nodes classed as keys, and collects hints for refused nodes,
 * which are printed after the main output. Every Device opened here disconnects when its scope
 * ends.
 */
#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>

#include "cli_error.h"
#include "commands.h"
#include "key_session.h"
#include "node_probe.h"
#include "output.h"

namespace cli {

namespace {

// Major and minor are joined with a dot: 2 and 1 give "2.1".
std::string VersionText(const VERSION& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor);
}

// A negative family means the family is unknown. Text shows it as "?", and FamilyJson below gives
// null for the same case.
std::string FamilyText(int family) { return family >= 0 ? std::to_string(family) : "?"; }

QJsonValue FamilyJson(int family) { return family >= 0 ? QJsonValue(family) : QJsonValue(QJsonValue::Null); }

// Eight upper-case hex digits, zero-padded: 255 gives "0x000000FF". The 16-byte buffer holds those
// 10 characters plus the NUL.
std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

}  // namespace

void RunList(const Args& args) {
  std::vector<std::string> names = EnumDevices();
  // With --key only the selected key is listed, and SelectKey throws when that key is absent. With
  // no key enumerated and no --key, SelectKey is called only so that it throws no_key or
  // not_accessible, so an empty list is never printed.
  if (args.key) names = {SelectKey(args)};
  else if (names.empty()) SelectKey(args);  // throws no_key or not_accessible

  QJsonArray keys;
  Table table({"NAME", "LABEL", "SERIAL", "FAMILY", "MANUFACTURER", "VERSION"});
  for (const std::string& name : names) {
    // The family comes from the name before any connection is made, so it is reported even for a
    // key that fails to open.
    const int family = FamilyOf(name);
    QJsonObject key;
    key.insert("name", Str(name));
    key.insert("family", FamilyJson(family));
    try {
      // The Device lives only inside the try. A failed connect or Info throws a CliError that is
      // caught below, and the handle is released at the end of the block either way.
      Device device(name);
      const DEVINFO info = device.Info();
      const std::string label = FieldText(info.Label, sizeof info.Label);
      const std::string serial = FieldText(info.SerialNumber, sizeof info.SerialNumber);
      const std::string maker = FieldText(info.Manufacturer, sizeof info.Manufacturer);
      key.insert("label", Str(label));
      key.insert("serial", Str(serial));
      key.insert("manufacturer", Str(maker));
      key.insert("issuer", Str(FieldText(info.Issuer, sizeof info.Issuer)));
      key.insert("version", Str(VersionText(info.Version)));
      key.insert("hardware_version", Str(VersionText(info.HWVersion)));
      key.insert("firmware_version", Str(VersionText(info.FirmwareVersion)));
      // The text table puts both versions into one VERSION column, for example "hw 1.0, fw 2.3".
      // JSON keeps them as separate fields and also carries the SKF version and issuer, which the
      // table omits.
      table.Add({name, label, serial, FamilyText(family), maker,
                 "hw " + VersionText(info.HWVersion) + ", fw " + VersionText(info.FirmwareVersion)});
    } catch (const CliError& e) {
      // The list goes on without that key's details.
      key.insert("error", ErrorDocument(e).value("error"));
      // In text output the error message fills the LABEL column in parentheses, and the other
      // detail columns stay empty.
      table.Add({name, "(" + e.message + ")", "", FamilyText(family), "", ""});
    }
    keys.append(key);
  }
  if (args.json) {
    QJsonObject doc;
    doc.insert("keys", keys);
    PrintJson(doc);
  } else {
    table.Print();
  }
}

void RunInfo(const Args& args) {
  Device device(SelectKey(args));
  const DEVINFO info = device.Info();
  const int family = FamilyOf(device.name());
  // The text lambda uses the same string for both outputs. The number lambda gives hex or decimal
  // text but always an integer in JSON, and qint64 holds every uint32_t value without turning it
  // negative.
  auto text = [](const std::string& s) { return std::make_pair(s, Str(s)); };
  auto number = [](uint32_t v, bool hex) {
    return std::make_pair(hex ? Hex32(v) : std::to_string(v), QJsonValue(static_cast<qint64>(v)));
  };
  // This one array drives both the JSON object and the text fields, so a row added here appears in
  // both outputs.
  const std::pair<const char*, std::pair<std::string, QJsonValue>> rows[] = {
      {"name", text(device.name())},
      {"family", {FamilyText(family), FamilyJson(family)}},
      {"version", text(VersionText(info.Version))},
      {"manufacturer", text(FieldText(info.Manufacturer, sizeof info.Manufacturer))},
      {"issuer", text(FieldText(info.Issuer, sizeof info.Issuer))},
      {"label", text(FieldText(info.Label, sizeof info.Label))},
      {"serial", text(FieldText(info.SerialNumber, sizeof info.SerialNumber))},
      {"hardware_version", text(VersionText(info.HWVersion))},
      {"firmware_version", text(VersionText(info.FirmwareVersion))},
      {"alg_sym_cap", number(info.AlgSymCap, true)},
      {"alg_asym_cap", number(info.AlgAsymCap, true)},
      {"alg_hash_cap", number(info.AlgHashCap, true)},
      {"dev_auth_alg_id", number(info.DevAuthAlgId, true)},
      {"total_space", number(info.TotalSpace, false)},
      {"free_space", number(info.FreeSpace, false)},
      {"max_ecc_buffer_size", number(info.MaxECCBufferSize, false)},
      {"max_buffer_size", number(info.MaxBufferSize, false)},
  };
  if (args.json) {
    QJsonObject key;
    for (const auto& row : rows) key.insert(row.first, row.second.second);
    QJsonObject doc;
    doc.insert("key", key);
    PrintJson(doc);
  } else {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& row : rows) fields.emplace_back(row.first, row.second.first);
    PrintFields(fields);
  }
}

void RunDiagnose(const Args& args) {
  const std::string dir = DeviceDirectory();
  const std::string rule = FindUdevRule();
  const std::vector<NodeReport> nodes = ProbeNodes();
  QJsonArray list;
  Table table({"NODE", "STATE", "FAMILY", "PRODUCT", "CONNECTS", "NOTE"});
  std::vector<std::string> hints;
  // Counts only the nodes classed as keys that SKF_ConnectDev actually opens.
  int usable = 0;
  for (const NodeReport& node : nodes) {
    QJsonObject n;
    n.insert("node", Str(node.path));
    n.insert("state", StateName(node.state));
    n.insert("family", FamilyJson(node.family));
    n.insert("vendor", Str(node.vendor));
    n.insert("product", Str(node.product));
    n.insert("revision", Str(node.revision));
    std::string note = node.error;
    // Stays null, shown as "-" in the table, for nodes not classed as keys, because only kKey
    // nodes are tried.
    QJsonValue connects(QJsonValue::Null);
    if (node.state == NodeReport::State::kKey) {
      try {
        Device device(node.path);
        // Opening the device is the whole test. Its handle closes as the try block ends.
        connects = true;
        ++usable;
      } catch (const CliError& e) {
        connects = false;
        // The connection error replaces the probe's own error in the NOTE column and the message
        // field.
        note = e.message;
      }
    }
    // Uses the same test as SelectKey. A refused node gets a hint when sysfs gave it a family, or
    // when the device directory is not /dev. The advice changes depending on whether FindUdevRule
    // found the rule file.
    if (node.state == NodeReport::State::kRefused &&
        (node.family >= 0 || dir != "/dev")) {
      hints.push_back(node.path + " may be a key that you may not open" +
                      (rule.empty() ? ": the udev rule 60-karvel.rules is not installed"
                                    : ": log in again or re-plug the key so that the udev rule applies"));
    }
    n.insert("connects", connects);
    n.insert("message", Str(note));
    list.append(n);
    table.Add({node.path, StateName(node.state), FamilyText(node.family), node.product,
               connects.isBool() ? (connects.toBool() ? "yes" : "no") : "-", note});
  }
  if (args.json) {
    QJsonObject udev;
    udev.insert("installed", !rule.empty());
    udev.insert("path", rule.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Str(rule)));
    QJsonObject doc;
    doc.insert("device_dir", Str(dir));
    doc.insert("udev_rule", udev);
    doc.insert("nodes", list);
    doc.insert("keys_usable", usable);
    PrintJson(doc);
    // The hints go through PrintMessage after the JSON document is printed, just as they do in
    // text mode.
    for (const std::string& h : hints) PrintMessage(h);
    return;
  }
  PrintFields({{"device directory", dir},
               {"udev rule", rule.empty() ? "not installed" : rule},
               {"keys usable", std::to_string(usable)}});
  std::fputc('\n', stdout);
  // An empty table means ProbeNodes returned no nodes.
  if (table.Empty()) std::fputs("no sg nodes found\n", stdout);
  else table.Print();
  for (const std::string& h : hints) PrintMessage(h);
}

}  // namespace cli
