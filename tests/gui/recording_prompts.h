#pragma once

#include <QString>

#include <vector>

#include "gui/user_prompts.h"

namespace vantrel::testing {

// Answers for the window's questions, and a record of them and of its
// message boxes.
class RecordingPrompts final : public gui::UserPrompts {
 public:
  struct Message {
    QString text;
    QString caption;
    app::MessageIcon icon;
  };
  struct Question {
    QString text;
    QString caption;
  };
  struct SaveQuestion {
    QString filter;
    QString defaultSuffix;
    QString suggestedName;
  };

  void message(QWidget*, const QString& text, const QString& caption,
               app::MessageIcon icon) override {
    messages.push_back({text, caption, icon});
  }
  bool question(QWidget*, const QString& text, const QString& caption) override {
    questions.push_back({text, caption});
    return questionAnswer;
  }
  QString saveFileName(QWidget*, const QString& filter, const QString& defaultSuffix,
                       const QString& suggestedName) override {
    saveQuestions.push_back({filter, defaultSuffix, suggestedName});
    return saveAnswer;
  }

  bool openFolder(const QString& path) override {
    openedFolders.push_back(path);
    return openFolderAnswer;
  }

  QString saveAnswer;  // empty: cancelled
  bool questionAnswer = false;  // Yes when true
  std::vector<Message> messages;
  std::vector<Question> questions;
  std::vector<SaveQuestion> saveQuestions;
  bool openFolderAnswer = true;  // whether the desktop opens a folder
  std::vector<QString> openedFolders;
};

}  // namespace vantrel::testing
