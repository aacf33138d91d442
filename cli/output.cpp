/*
 * Writes the command's results either as one compact JSON line or as aligned text columns.
 * PrintJson and ErrorDocument build the machine output; Table and PrintFields align their columns
 * with DisplayWidth, which decodes UTF-8 by hand and counts terminal columns rather than bytes.
 * Each printer flushes its stream when done.
 */
#include "output.h"

#include <QJsonDocument>
#include <cstdio>

namespace cli {

void PrintJson(QJsonObject document) {
  // Inserted last, so it replaces any "schema" the caller put in the document.
  document.insert("schema", kSchema);
  const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Compact);
  std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

QJsonObject ErrorDocument(const CliError& error) {
  QJsonObject e;
  e.insert("code", Str(error.code));
  // "sar" is always present, null when the error carries none; "tries_left" appears only when set.
  e.insert("sar", error.sar ? QJsonValue(Str(SarText(*error.sar))) : QJsonValue(QJsonValue::Null));
  e.insert("message", Str(error.message));
  if (error.tries_left) e.insert("tries_left", static_cast<qint64>(*error.tries_left));
  QJsonObject doc;
  doc.insert("error", e);
  return doc;
}

void PrintMessage(const std::string& message) {
  std::fprintf(stderr, "karvel-cli: %s\n", message.c_str());
  std::fflush(stderr);
}

namespace {

// Code points in these ranges take two terminal columns.
bool Wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

void PrintPadded(const std::string& text, size_t width) {
  std::fputs(text.c_str(), stdout);
  // Text already as wide as width, or wider, gets no padding.
  for (size_t w = DisplayWidth(text); w < width; ++w) std::fputc(' ', stdout);
}

}  // namespace

size_t DisplayWidth(const std::string& utf8) {
  size_t width = 0;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    char32_t c = b;
    size_t n = 1;
    // The lead byte gives the sequence length and its payload bits, and each continuation byte
    // adds six bits; e.g. E4 B8 AD decodes to 0x4E2D, which counts 2. A sequence cut off at the
    // end decodes from the bytes present.
    if (b >= 0xF0) n = 4, c = b & 0x07;
    else if (b >= 0xE0) n = 3, c = b & 0x0F;
    else if (b >= 0xC0) n = 2, c = b & 0x1F;
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    if (c < 0x20 || (c >= 0x300 && c <= 0x36F)) continue;  // controls and combining marks
    width += Wide(c) ? 2 : 1;
  }
  return width;
}

Table::Table(std::vector<std::string> header) : header_(std::move(header)) {}

void Table::Add(std::vector<std::string> row) {
  // Rows are cut or filled with empty cells to the header's column count, so Print can index
  // widths by column.
  row.resize(header_.size());
  rows_.push_back(std::move(row));
}

void Table::Print() const {
  std::vector<size_t> widths(header_.size(), 0);
  auto measure = [&](const std::vector<std::string>& row) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  };
  measure(header_);
  for (const auto& row : rows_) measure(row);
  auto print = [&](const std::vector<std::string>& row) {
    for (size_t i = 0; i < row.size(); ++i) {
      // The last column is never padded, so lines end without trailing blanks.
      if (i + 1 == row.size()) {
        std::fputs(row[i].c_str(), stdout);
      } else {
        PrintPadded(row[i], widths[i]);
        std::fputs("  ", stdout);
      }
    }
    std::fputc('\n', stdout);
  };
  print(header_);
  for (const auto& row : rows_) print(row);
  std::fflush(stdout);
}

void PrintFields(const std::vector<std::pair<std::string, std::string>>& fields) {
  size_t width = 0;
  for (const auto& f : fields) width = std::max(width, DisplayWidth(f.first));
  for (const auto& f : fields) {
    // The colon is part of the padded label, and width + 2 leaves at least one space after the
    // longest label's colon, e.g. "ab" of width 2 prints as "ab: ".
    PrintPadded(f.first + ":", width + 2);
    std::fputs(f.second.c_str(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

}  // namespace cli
