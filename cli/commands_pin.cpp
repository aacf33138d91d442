/*
 * Implements pin status, pin change and pin unblock. Change and unblock follow one order: select
 * the key, choose the application, open it, and check the tries left before any prompt. Then they
 * read the PINs through PinReader and make a single SKF call. ThrowPinError turns that call's
 * failure into a CliError that carries the tries left. Status reads both the user and the
 * administrator PIN info and changes nothing.
 */
#include <QJsonObject>

#include "cli_error.h"
#include "commands.h"
#include "key_session.h"
#include "output.h"
#include "pin_reader.h"

namespace cli {

namespace {

QJsonObject PinJson(const PinInfo& pin) {
  QJsonObject o;
  o.insert("max_tries", static_cast<qint64>(pin.max_tries));
  o.insert("tries_left", static_cast<qint64>(pin.tries_left));
  o.insert("default", pin.is_default);
  return o;
}

// Before asking for a PIN: a locked PIN fails at once; fewer tries than the limit are told.
void CheckTries(Application& app, ULONG type, const char* which, const Args& args) {
  const PinInfo pin = app.Pin(type);
  // A locked PIN is caught before any prompt, so no PIN is read or sent. The error has exit 5,
  // SAR_PIN_LOCKED and tries_left 0.
  if (pin.tries_left == 0) {
    CliError e = Failure(kExitPinLocked, "pin_locked", std::string("the ") + which + " PIN is locked");
    e.sar = SAR_PIN_LOCKED;
    e.tries_left = 0;
    throw e;
  }
  // The warning appears only in text mode. For example, 3 of 10 gives "has 3 of 10 tries left"; a
  // full count prints nothing.
  if (!args.json && pin.tries_left < pin.max_tries)
    PrintMessage(std::string("the ") + which + " PIN has " + std::to_string(pin.tries_left) + " of " +
                 std::to_string(pin.max_tries) + " tries left");
}

// The new PIN, asked twice.
void ReadNewPin(PinReader& reader, const std::string& which, Secret* pin) {
  Secret again;
  // Both entries are read before they are compared. A mismatch throws before any SKF call, so the
  // PIN on the key is untouched.
  reader.Read("New " + which + " PIN", pin);
  reader.Read("New " + which + " PIN again", &again);
  if (!(*pin == again)) throw Failure(kExitFailure, "pin_mismatch", "the two new PINs differ; nothing was changed");
}

// A failed PIN call, with the tries left the key reported.
[[noreturn]] void ThrowPinError(const std::string& what, ULONG sar, ULONG retry, const std::string& node) {
  // SkfError sets the exit status and code. For an incorrect PIN the tries come from retry and the
  // message is replaced: 1 gives "wrong PIN; 1 try left", and 3 gives "3 tries left". A locked PIN
  // records 0 tries.
  CliError e = SkfError(what, sar, node);
  if (sar == SAR_PIN_INCORRECT) e.tries_left = retry;
  if (sar == SAR_PIN_LOCKED) e.tries_left = 0;
  if (sar == SAR_PIN_INCORRECT)
    e.message = "wrong PIN; " + std::to_string(retry) + (retry == 1 ? " try" : " tries") + " left";
  throw e;
}

}  // namespace

void RunPinStatus(const Args& args) {
  Device device(SelectKey(args));
  const std::string appName = device.ChooseApplication(args);
  Application app(device, appName);
  // Both PINs are queried in either output mode. If either query fails, the command throws before
  // printing anything.
  const PinInfo user = app.Pin(USER_TYPE);
  const PinInfo admin = app.Pin(ADMIN_TYPE);
  if (args.json) {
    QJsonObject doc;
    doc.insert("app", Str(appName));
    doc.insert("user", PinJson(user));
    doc.insert("admin", PinJson(admin));
    PrintJson(doc);
    return;
  }
  Table table({"PIN", "TRIES LEFT", "MAX TRIES", "DEFAULT"});
  table.Add({"user", std::to_string(user.tries_left), std::to_string(user.max_tries), user.is_default ? "yes" : "no"});
  table.Add({"admin", std::to_string(admin.tries_left), std::to_string(admin.max_tries),
             admin.is_default ? "yes" : "no"});
  table.Print();
}

void RunPinChange(const Args& args) {
  Device device(SelectKey(args));
  const std::string appName = device.ChooseApplication(args);
  Application app(device, appName);
  // --admin selects the administrator PIN. which names that PIN in the prompts and messages.
  const ULONG type = args.admin ? ADMIN_TYPE : USER_TYPE;
  const std::string which = args.admin ? "administrator" : "user";
  // This runs before the PinReader is created, so a locked PIN fails without asking for anything.
  CheckTries(app, type, which.c_str(), args);

  PinReader reader(args.pin_fd);
  Secret old_pin, new_pin;
  reader.Read("Current " + which + " PIN", &old_pin);
  ReadNewPin(reader, which, &new_pin);
  ULONG retry = 0;
  // &text()[0] gives the mutable char pointer the SKF call takes. The key reports its remaining
  // tries through retry.
  const ULONG sar = SKF_ChangePIN(app.handle(), type, &old_pin.text()[0], &new_pin.text()[0], &retry);
  if (sar != SAR_OK) ThrowPinError("SKF_ChangePIN", sar, retry, device.name());

  if (args.json) {
    QJsonObject doc;
    doc.insert("app", Str(appName));
    doc.insert("pin", args.admin ? "admin" : "user");
    doc.insert("changed", true);
    PrintJson(doc);
  } else {
    PrintMessage("the " + which + " PIN of " + appName + " was changed");
  }
}

void RunPinUnblock(const Args& args) {
  Device device(SelectKey(args));
  const std::string appName = device.ChooseApplication(args);
  Application app(device, appName);
  // The administrator PIN is the one presented, so its tries are checked. The user PIN may well be
  // locked already.
  CheckTries(app, ADMIN_TYPE, "administrator", args);

  PinReader reader(args.pin_fd);
  Secret admin_pin, new_pin;
  reader.Read("Administrator PIN", &admin_pin);
  ReadNewPin(reader, "user", &new_pin);
  ULONG retry = 0;
  const ULONG sar = SKF_UnblockPIN(app.handle(), &admin_pin.text()[0], &new_pin.text()[0], &retry);
  // The failure is reported with the administrator PIN's tries, as SKF_UnblockPIN returned them in
  // retry.
  if (sar != SAR_OK) ThrowPinError("SKF_UnblockPIN", sar, retry, device.name());

  if (args.json) {
    QJsonObject doc;
    doc.insert("app", Str(appName));
    doc.insert("pin", "user");
    doc.insert("unblocked", true);
    PrintJson(doc);
  } else {
    PrintMessage("the user PIN of " + appName + " was set and unblocked");
  }
}

}  // namespace cli
