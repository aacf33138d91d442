/*
 * Builds test certificates with the openssl command line and reads them back, so tests can compare
 * GetCertInfo's answers with openssl's own report. MakeCert writes a config holding the string
 * mask and extension sections, makes a key, and either self-signs or has a freshly made CA sign a
 * request. ReadWithOpenssl parses the multiline text of `openssl x509` into an OpensslView;
 * ExpectedText and Query put both sides into comparable strings. Each openssl step reports through
 * Run's ok flag, and any failure gives an empty result.
 */
#include "x509_support.h"

#include <cryptapi.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace x509test {

std::string Run(const std::string& cmd, bool* ok) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) {
    if (ok) *ok = false;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int status = pclose(f);
  if (ok) *ok = status == 0;
  return status == 0 ? out : std::string();
}

namespace {

// Single-quotes the text for the shell; each embedded quote becomes '\'' (close, escaped quote,
// reopen), so O'Neil becomes 'O'\''Neil'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string KeyCommand(const std::string& key, const std::string& out) {
  // "rsa:2048" gives bits "2048" via substr(4); anything that is neither rsa nor "sm2" is read as
  // "ec:<curve>", so "ec:P-256" gives curve "P-256".
  if (key.rfind("rsa:", 0) == 0)
    return "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + key.substr(4) + " -out " +
           out;
  if (key == "sm2")
    return "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + out;
  return "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + key.substr(3) +
         " -pkeyopt ec_param_enc:named_curve -out " + out;
}

// Written right after "[dn]", so the dn section stays empty; [v3] serves the leaf certificate and
// [ca] the issuer MakeCert makes.
const char kExtensions[] =
    "[v3]\n"
    "subjectKeyIdentifier = hash\n"
    "basicConstraints = critical,CA:FALSE\n"
    "keyUsage = digitalSignature, keyEncipherment\n"
    // 1.3.6.1.4.1.5315.100.5.8 and .11, 1.2.86.11.7.3 and .4, 2.5.29.999.1
    "1.3.6.1.4.1.5315.100.5.8 = ASN1:UTF8String:ID-5315-8\n"
    "1.3.6.1.4.1.5315.100.5.11 = ASN1:PRINTABLESTRING:ID531511\n"
    "1.2.86.11.7.3 = ASN1:IA5STRING:86-11-7-3\n"
    "1.2.86.11.7.4 = DER:04:03:0A:0B:0C\n"
    "2.5.29.999.1 = DER:30:03:02:01:07\n"
    "[ca]\n"
    "basicConstraints = critical,CA:TRUE\n"
    "subjectKeyIdentifier = hash\n";

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  // The end also drops '\r' but the start does not; an all-blank line gives the empty string.
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// "2026-12-12 15:22:39Z" -> "261212152239"
std::string IsoTo12(const std::string& iso) {
  // Needs the full "YYYY-MM-DD hh:mm:ss" prefix of 19 characters; anything shorter gives the empty
  // string.
  if (iso.size() < 19) return std::string();
  return iso.substr(2, 2) + iso.substr(5, 2) + iso.substr(8, 2) + iso.substr(11, 2) +
         iso.substr(14, 2) + iso.substr(17, 2);
}

}  // namespace

Bytes MakeCert(const qtest::TempDir& dir, const CertRecipe& recipe) {
  std::string base = dir.file(recipe.name);
  std::string cnf = base + ".cnf";
  {
    std::ofstream f(cnf);
    f << "[req]\ndistinguished_name = dn\nstring_mask = " << recipe.mask
      << "\nutf8 = yes\n[dn]\n" << kExtensions;
  }
  bool ok = false;
  Run(KeyCommand(recipe.key, base + ".key") + " 2>/dev/null", &ok);
  if (!ok) return Bytes();
  // Without a serial the self-signed path leaves the choice to openssl, while the CA path below
  // uses -CAcreateserial.
  std::string common = " -" + std::string(recipe.digest) + " -days " + std::to_string(recipe.days) +
                       " -config " + cnf + (recipe.serial ? std::string(" -set_serial ") + recipe.serial : "");
  std::string ext = recipe.extensions ? " -extensions v3" : "";
  if (!recipe.issuerSubject) {
    Run("openssl req -new -x509 -key " + base + ".key -subj " + Quote(recipe.subject) + common +
            ext + " -outform DER -out " + base + ".der 2>/dev/null",
        &ok);
  } else {
    // The CA key has the same type as the leaf key.
    Run(KeyCommand(recipe.key, base + ".ca.key") + " 2>/dev/null", &ok);
    if (!ok) return Bytes();
    Run("openssl req -new -x509 -key " + base + ".ca.key -subj " + Quote(recipe.issuerSubject) +
            " -" + recipe.digest + " -days 3650 -config " + cnf + " -extensions ca -out " + base +
            ".ca.pem 2>/dev/null",
        &ok);
    if (!ok) return Bytes();
    Run("openssl req -new -key " + base + ".key -subj " + Quote(recipe.subject) + " -" +
            recipe.digest + " -config " + cnf + " -out " + base + ".csr 2>/dev/null",
        &ok);
    if (!ok) return Bytes();
    // The leaf's extensions come from the [v3] section of the config through -extfile.
    Run("openssl x509 -req -in " + base + ".csr -CA " + base + ".ca.pem -CAkey " + base +
            ".ca.key -" + recipe.digest + " -days " + std::to_string(recipe.days) +
            (recipe.serial ? std::string(" -set_serial ") + recipe.serial : " -CAcreateserial") +
            (recipe.extensions ? " -extfile " + cnf + " -extensions v3" : "") +
            " -outform DER -out " + base + ".der 2>/dev/null",
        &ok);
  }
  if (!ok) return Bytes();
  std::string der = qtest::ReadFile(base + ".der");
  return Bytes(der.begin(), der.end());
}

OpensslView ReadWithOpenssl(const qtest::TempDir& dir, const Bytes& der) {
  OpensslView v;
  std::string path = dir.file("view.der");
  qtest::WriteFile(path, std::string(der.begin(), der.end()));
  bool ok = false;
  std::string text = Run("openssl x509 -inform DER -in " + path +
                             " -noout -serial -subject -issuer -startdate -enddate"
                             " -nameopt multiline,utf8,-esc_msb,show_type -dateopt iso_8601"
                             " -ext subjectKeyIdentifier 2>/dev/null",
                         &ok);
  if (!ok) return v;
  // Long serial numbers are wrapped with a backslash at the end of the line.
  for (size_t p; (p = text.find("\\\n")) != std::string::npos;) text.erase(p, 2);
  std::istringstream in(text);
  std::string line;
  // cn and ou point at the fields of the section being read; the issuer has no OU field, so ou is
  // null there.
  Attr* cn = nullptr;
  Attr* ou = nullptr;
  bool inSki = false;
  while (std::getline(in, line)) {
    if (line.rfind("serial=", 0) == 0) {
      v.serial = line.substr(7);
    } else if (line == "subject=") {
      cn = &v.subjectCN;
      ou = &v.subjectOU;
    } else if (line == "issuer=") {
      cn = &v.issuerCN;
      ou = nullptr;
    } else if (line.rfind("notBefore=", 0) == 0) {
      v.notBefore = IsoTo12(line.substr(10));
    } else if (line.rfind("notAfter=", 0) == 0) {
      v.notAfter = IsoTo12(line.substr(9));
    } else if (line.find("Subject Key Identifier") != std::string::npos) {
      inSki = true;
    } else if (inSki) {
      for (char c : Trim(line))
        if (c != ':') v.ski += c;
      inSki = false;
    } else if (line.rfind("    ", 0) == 0) {
      // One RDN per line; the attributes of a multi-valued RDN are joined by " + ".
      std::vector<std::string> parts;
      std::string rest = line;
      // A " + " splits only when a " = " follows it, so a value containing " + " with no later
      // attribute stays whole.
      for (size_t plus; (plus = rest.find(" + ")) != std::string::npos &&
                        rest.find(" = ", plus) != std::string::npos;) {
        parts.push_back(rest.substr(0, plus));
        rest = rest.substr(plus + 3);
      }
      parts.push_back(rest);
      for (const std::string& part : parts) {
        size_t eq = part.find(" = ");
        if (eq == std::string::npos) continue;
        std::string key = Trim(part.substr(0, eq));
        std::string value = part.substr(eq + 3);
        // "PRINTABLESTRING:Alice" gives type PRINTABLESTRING and value Alice; with no colon the
        // whole text is the type and the value is empty.
        size_t colon = value.find(':');
        Attr a;
        a.present = true;
        a.type = value.substr(0, colon);
        a.value = colon == std::string::npos ? std::string() : value.substr(colon + 1);
        // Only the first attribute of each kind is kept.
        if (key == "commonName" && cn && !cn->present) *cn = a;
        if (key == "organizationalUnitName" && ou && !ou->present) *ou = a;
      }
    }
  }
  // ok is set once openssl succeeded, even if no line matched a field.
  v.ok = true;
  return v;
}

std::string ExpectedText(const Attr& a) {
  if (!a.present) return std::string();
  // Other types, such as IA5STRING, give the empty string, the same as an absent attribute.
  if (a.type == "PRINTABLESTRING" || a.type == "BMPSTRING" || a.type == "UTF8STRING")
    return a.value;
  return std::string();
}

int Query(const Bytes& der, int number, std::string* answer) {
  std::vector<char> buf(2000, 0);
  int len = 2000;
  int unused = 0;
  int rc = GetCertInfo(static_cast<int>(der.size()),
                       reinterpret_cast<char*>(const_cast<uint8_t*>(der.data())), number, &unused,
                       &len, buf.data());
  // The answer is filled only when rc is 0 and len lies within 0..2000; otherwise it is left
  // empty, whatever the buffer holds.
  if (answer) answer->assign(buf.data(), rc == 0 && len >= 0 && len <= 2000 ? len : 0);
  return rc;
}

}  // namespace x509test
