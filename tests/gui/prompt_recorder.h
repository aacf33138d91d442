// Answers the window's message boxes, save dialog and dialog runs in place of a user, and
// records what was asked. Installed for the lifetime of the object.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "cuiprompt.h"

namespace guitest {

class PromptRecorder {
 public:
  struct Message {
    CUIPrompt::Box box;
    QWidget* parent;
    QString title;
    QString text;
  };
  struct SaveQuestion {
    QWidget* parent;
    QString caption;
    QString dir;
    QString filter;
    QString offeredFilter;  // the filter offered first ("" when none was named)
  };

  PromptRecorder() {
    CUIPrompt::Hooks hooks;
    hooks.message = [this](CUIPrompt::Box box, QWidget* parent, const QString& title,
                           const QString& text) { messages.push_back({box, parent, title, text}); };
    hooks.saveFileName = [this](QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter, QString* selectedFilter) {
      saves.push_back({parent, caption, dir, filter, selectedFilter ? *selectedFilter : QString()});
      if (selectedFilter && !saveFilter.isEmpty()) *selectedFilter = saveFilter;
      return saveAnswer;
    };
    hooks.exec = [this](QDialog* dialog) {
      ++execs;
      if (onExec) onExec(dialog);
      return dialog->result();
    };
    CUIPrompt::SetHooks(hooks);
  }
  ~PromptRecorder() { CUIPrompt::ClearHooks(); }
  PromptRecorder(const PromptRecorder&) = delete;
  PromptRecorder& operator=(const PromptRecorder&) = delete;

  // The text of the last message, or "" when none was shown.
  QString LastText() const { return messages.empty() ? QString() : messages.back().text; }

  std::vector<Message> messages;
  std::vector<SaveQuestion> saves;
  int execs = 0;
  // What the save dialog answers (a null string: the user cancelled), and the filter the user
  // picks there (empty: the one offered first).
  QString saveAnswer;
  QString saveFilter;
  // Plays the user's part in a dialog run; the run's result is the dialog's result after it.
  std::function<void(QDialog*)> onExec;
};

}  // namespace guitest
