// What karvel-cli prints: one JSON document on standard output (--json), or readable tables
// on standard output with messages on standard error.
#pragma once
#include <QJsonObject>
#include <string>
#include <vector>

#include "cli_error.h"

namespace cli {

constexpr int kSchema = 1;

// Writes the document with "schema": 1 added, on one line, to standard output.
void PrintJson(QJsonObject document);

// The error document {"schema":1,"error":{"code","sar","message","tries_left"?}} ("sar" null
// when no SKF call was involved).
QJsonObject ErrorDocument(const CliError& error);

// "karvel-cli: message" on standard error.
void PrintMessage(const std::string& message);

// A text table: a header row, then the rows, columns padded to the widest cell (wide East
// Asian characters count twice, as a terminal shows them).
class Table {
 public:
  explicit Table(std::vector<std::string> header);
  void Add(std::vector<std::string> row);
  void Print() const;  // to standard output
  bool Empty() const { return rows_.empty(); }

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

// Lines of "label: value" with the labels aligned, to standard output.
void PrintFields(const std::vector<std::pair<std::string, std::string>>& fields);

// The columns a terminal gives UTF-8 text.
size_t DisplayWidth(const std::string& utf8);

// A std::string as a JSON string value (UTF-8).
inline QJsonValue Str(const std::string& text) { return QString::fromStdString(text); }

}  // namespace cli
