/*
 * Builds the widgets for entering an OpenRouter key and picking a model, and keeps them in step
 * with the key store, the saved setting and the loaded model list. The constructor wires the
 * signals, shows the stored state and starts loading the models; `rows()` puts the widgets into
 * holders for the window. `refreshKey` derives the key controls from the store, the field and
 * `isSaving_`, while `save` and `loadModels` pass on callbacks that do nothing once the section is
 * gone. `models_` is the full list and `shown_` the part in the drop-down, whose rows must match
 * `shown_` index for index.
 */
#include "ai/OpenRouterKeySection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ai/APIKeyStore.h"
#include "ai/OpenRouterAccount.h"
#include "foundation/Assistant.h"
#include "foundation/Characters.h"
#include "foundation/Defaults.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsKit.h"
#include "ui/SettingsLabel.h"
#include "ui/Glass.h"
#include "ui/ThinkingOrb.h"

namespace {
// The model chooser: it says when its list is about to open, so the list can be filtered first.
class ModelBox : public QComboBox {
 public:
  std::function<void()> willPopUp;
  void showPopup() override {
    // Runs before the base call because the popup is built from the items present at that moment;
    // refilling them later would change a list already open.
    if (willPopUp) willPopUp();
    QComboBox::showPopup();
  }
};

// Puts the widgets into the layout of a new holder without a parent. The holder owns the layout
// and becomes the widgets' parent; whoever places the holder takes over all of it.
QWidget* stacked(QBoxLayout* layout, const QList<QWidget*>& widgets) {
  auto* holder = new QWidget;
  holder->setLayout(layout);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : widgets) layout->addWidget(w);
  return holder;
}

// Spaces and tabs off both ends; line breaks stay.
QString trimBlanksAndSpaces(const QString& text) {
  qsizetype from = 0;
  qsizetype to = text.size();
  // `isSpace` also covers characters such as the no-break space. A line break stops the trimming,
  // so " a \n" becomes "a \n"; a text of blanks alone ends with `from == to` and gives an empty
  // string.
  const auto blank = [](QChar c) { return c.isSpace() && c != u'\n' && c != u'\r'; };
  while (from < to && blank(text[from])) ++from;
  while (to > from && blank(text[to - 1])) --to;
  return text.mid(from, to - from);
}
}  // namespace

// The widgets are made without a parent here; placing them in a layout hands them to the parent
// widget there, which deletes them. The members are QPointers that turn null then, so the methods
// test them before use.
OpenRouterKeySection::OpenRouterKeySection(SettingsWindowController&) {
  intro_ = SettingsKit::caption(
      QStringLiteral("Answers questions with your own OpenRouter key. The key stays in "
                     "your secret store and is sent only to ") + domain + u'.');
  link_ = new QPushButton(QStringLiteral("Get a key at ") + domain + QStringLiteral("/keys"));
  link_->setFlat(true);
  link_->setCursor(Qt::PointingHandCursor);
  link_->setFont(Glass::systemFont(11));  // the captions' size
  link_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: palette(link); }"));
  link_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QPointer<OpenRouterKeySection> weak(this);
  connect(link_, &QPushButton::clicked, this, [weak] {
    if (weak) weak->openKeysPage();
  });

  keyField_ = new QLineEdit;
  keyField_->setEchoMode(QLineEdit::Password);
  keyField_->setFixedWidth(240);
  connect(keyField_, &QLineEdit::returnPressed, this, [weak] {
    if (weak) weak->save();
  });
  // `textChanged` also fires for changes made by code, so `typeKey` and the clearing after a save
  // update the Save button just as typing does.
  connect(keyField_, &QLineEdit::textChanged, this, [weak] {
    if (weak) weak->refreshKey();
  });
  saveButton_ = KeyboardButton::push(QStringLiteral("Save Key"));
  removeButton_ = KeyboardButton::push(QStringLiteral("Remove Key"));
  connect(saveButton_, &QAbstractButton::clicked, this, [weak] {
    if (weak) weak->save();
  });
  connect(removeButton_, &QAbstractButton::clicked, this, [weak] {
    if (weak) weak->remove();
  });
  spinner_ = new ThinkingOrb;
  spinner_->setPreset(ThinkingOrb::Preset::small);
  spinner_->setFixedSize(16, 16);
  spinner_->hide();
  // Remove and the spinner come and go; their room stays, so the row never grows past the window.
  for (QWidget* w : {static_cast<QWidget*>(removeButton_.data()), static_cast<QWidget*>(spinner_.data())}) {
    QSizePolicy policy = w->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
  }
  status_ = new SettingsLabel(QString(), 11, SettingsLabel::Role::secondary, 360);
  modelNote_ = new SettingsLabel(QString(), 11, SettingsLabel::Role::secondary, 360);

  auto* box = new ModelBox;
  box->setEditable(true);
  // Otherwise Enter would add the typed text as a new item, and the box's rows would no longer
  // match `shown_`, which the `activated` handler looks up by row.
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setCompleter(nullptr);  // completion goes through every model, by name then id
  box->setMaxVisibleItems(12);
  box->setFixedWidth(300);
  box->willPopUp = [weak] {
    if (weak && weak->modelBox_) weak->filter(weak->modelBox_->currentText());
  };
  modelBox_ = box;
  // `textEdited` fires for the user's edits only, so texts set by `showModel`, `reloadItems` or
  // `typeModel` are not completed.
  connect(box->lineEdit(), &QLineEdit::textEdited, this, [weak](const QString& typed) {
    if (!weak || weak->completing_ || !weak->modelBox_) return;
    const QString completed = weak->completedString(typed);
    if (completed.size() <= typed.size()) return;
    weak->completing_ = true;
    QLineEdit* edit = weak->modelBox_->lineEdit();
    edit->setText(completed);
    // Selects just the added tail, so that the next typed letter replaces it. With "gp" completed
    // to "gpt-x", the selection starts at 2 and covers 3 characters.
    edit->setSelection(int(typed.size()), int(completed.size() - typed.size()));
    weak->completing_ = false;
  });
  // Comes on Enter and when the editor loses focus, so leaving the box commits the model too.
  connect(box->lineEdit(), &QLineEdit::editingFinished, this, [weak] {
    if (weak) weak->commitModel();
  });
  // The row is an index into `shown_`, not `models_`. The name goes into the editor first because
  // `commitModel` reads the box's text and turns the name into an id.
  connect(box, &QComboBox::activated, this, [weak](int index) {
    if (!weak || index < 0 || index >= weak->shown_.size()) return;
    weak->modelBox_->setEditText(weak->shown_[index].name);
    weak->commitModel();
  });

  refreshKey();
  setStatus(APIKeyStore::shared().hasKey() ? QStringLiteral("A key is saved in your secret store.")
                                           : QStringLiteral("No key saved yet."),
            false);
  // No models are loaded yet, so the box shows the saved id; the callback in `loadModels` calls
  // this again and can put the name in its place.
  showModel(false);
  loadModels();
}

OpenRouterKeySection::~OpenRouterKeySection() = default;

QWidget* OpenRouterKeySection::intro() const { return intro_; }
QWidget* OpenRouterKeySection::link() const { return link_; }
QWidget* OpenRouterKeySection::keyField() const { return keyField_; }
QWidget* OpenRouterKeySection::modelBox() const { return modelBox_; }

// Each call builds new holders and moves the same widgets into them, so holders from an earlier
// call lose their controls.
QList<QPair<QString, QWidget*>> OpenRouterKeySection::rows() {
  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  QWidget* controls = stacked(line, {keyField_, saveButton_, removeButton_, spinner_});
  line->setAlignment(Qt::AlignVCenter);
  // Added after the widgets, so spare width collects at the right end instead of between the
  // controls.
  line->addStretch(1);
  auto* keyColumn = new QVBoxLayout;
  keyColumn->setSpacing(6);
  keyColumn->setAlignment(Qt::AlignLeft);
  auto* modelColumn = new QVBoxLayout;
  modelColumn->setSpacing(6);
  modelColumn->setAlignment(Qt::AlignLeft);
  return {{QStringLiteral("OpenRouter key:"), stacked(keyColumn, {controls, status_})},
          {QStringLiteral("Model:"), stacked(modelColumn, {modelBox_, modelNote_})}};
}

QString OpenRouterKeySection::currentModel() const { return AssistantSettings::shared().apiModel(); }

void OpenRouterKeySection::setStatus(const QString& text, bool problem) {
  statusIsProblem_ = problem;
  if (!status_) return;
  status_->setRole(problem ? SettingsLabel::Role::error : SettingsLabel::Role::secondary);
  status_->setText(text);
}

// Can be called at any time and as often as needed, as it works everything out afresh. It has to
// run after a change of the stored key or of `isSaving_`; changes of the field's text bring it
// about themselves.
void OpenRouterKeySection::refreshKey() {
  APIKeyStore& store = APIKeyStore::shared();
  const bool saved = store.hasKey();
  if (keyField_) {
    if (!saved) {
      keyField_->setPlaceholderText(QStringLiteral("Paste or type your key"));
    } else if (const auto ending = store.savedEnding()) {
      // Only the ending of the stored key is shown: with the ending "ab12" the placeholder reads
      // "sk-or-…ab12".
      keyField_->setPlaceholderText(placeholderPrefix + QStringLiteral("\u2026") + *ending);
    } else {
      keyField_->setPlaceholderText(QStringLiteral("A key is saved"));
    }
    keyField_->setEnabled(!isSaving_);
  }
  if (removeButton_) {
    removeButton_->setHidden(!saved);
    removeButton_->setEnabled(saved && !isSaving_);
  }
  // Trimmed as in `save`, so a field of blanks keeps the button disabled.
  if (saveButton_) saveButton_->setEnabled(!isSaving_ && keyField_ && !keyField_->text().trimmed().isEmpty());
}

void OpenRouterKeySection::typeKey(const QString& text) {
  if (keyField_) keyField_->setText(text);  // its change runs refreshKey, as typing does
}

// Checks the prefix locally, then leaves the check with the service and the storing to the
// account. Enter in the field arrives here even while the button is disabled, so the empty and
// busy cases are tested again.
void OpenRouterKeySection::save() {
  const QString key = keyField_ ? keyField_->text().trimmed() : QString();
  if (key.isEmpty() || isSaving_) return;
  if (!key.startsWith(keyPrefix)) {
    setStatus(QStringLiteral("That does not look like an OpenRouter key. They begin with ") + keyPrefix + u'.', true);
    return;
  }
  // Set before `refreshKey`, which reads it to disable the field and both buttons; until the
  // callback clears it, another `save` returns at once.
  isSaving_ = true;
  if (spinner_) {
    spinner_->show();
    spinner_->setAnimating(true);
  }
  refreshKey();
  setStatus(QStringLiteral("Checking the key with OpenRouter\u2026"), false);
  QPointer<OpenRouterKeySection> weak(this);
  OpenRouterAccount::checkThenSave(key, [weak](OpenRouterAccount::SaveResult result) {
    if (!weak) return;
    // Cleared before `refreshKey` below, or the controls would stay disabled.
    weak->isSaving_ = false;
    if (weak->spinner_) {
      weak->spinner_->setAnimating(false);
      weak->spinner_->hide();
    }
    // A key that was not saved stays in the field, so the user can correct it.
    if (result.saved && weak->keyField_) weak->keyField_->clear();
    weak->refreshKey();
    weak->setStatus(result.message, result.problem);
  });
}

// On failure the key controls are left as they were, since the key is still taken to be stored;
// only the status line changes.
void OpenRouterKeySection::remove() {
  if (APIKeyStore::shared().clear()) {
    refreshKey();
    setStatus(QStringLiteral("Key removed from your secret store."), false);
  } else {
    setStatus(QStringLiteral("The key could not be removed from your secret store."), true);
  }
}

void OpenRouterKeySection::openKeysPage() {
  // Without an opener set, the click does nothing.
  if (openPage) openPage(QUrl(QStringLiteral("https://") + domain + QStringLiteral("/keys")));
}

void OpenRouterKeySection::loadModels() {
  modelsState_ = QStringLiteral("loading");
  if (modelNote_) modelNote_->setText(QStringLiteral("Loading the list of models from OpenRouter\u2026"));
  QPointer<OpenRouterKeySection> weak(this);
  // On failure `models_` and `shown_` keep what they had, which is nothing after the first load;
  // typing an id still works then.
  OpenRouterAccount::models([weak](std::optional<QList<OpenRouterModel>> list) {
    if (!weak) return;
    if (list) {
      weak->models_ = *list;
      weak->shown_ = *list;
      weak->modelsState_ = QStringLiteral("loaded");
    } else {
      weak->modelsState_ = QStringLiteral("unavailable");
    }
    // The items are refilled first, with the box's text kept; `showModel(false)` then swaps a
    // saved id for its name, unless the user is in the middle of typing.
    weak->reloadItems();
    weak->showModel(false);
  });
}

bool OpenRouterKeySection::isEditingModel() const {
  return modelBox_ && modelBox_->lineEdit() && modelBox_->lineEdit()->hasFocus();
}

void OpenRouterKeySection::reloadItems() {
  if (!modelBox_) return;
  // Refilling the list must not change what the box shows.
  const QString text = modelBox_->currentText();
  // Clearing and refilling would otherwise send out the box's change signals although the user
  // chose nothing.
  const QSignalBlocker block(modelBox_);
  modelBox_->clear();
  for (const OpenRouterModel& m : shown_) modelBox_->addItem(m.name, m.id);
  // The first item added to an empty box becomes the current one. Dropping that choice also alters
  // the editor's text, so the kept text is put back last.
  modelBox_->setCurrentIndex(-1);
  modelBox_->setEditText(text);
}

// Shows the saved model in the box, by name if it is in the list and by id if not, and rewrites
// the note, which names the id in either case. With `false`, a box that has the focus keeps its
// text.
void OpenRouterKeySection::showModel(bool replacingTypedText) {
  const QString current = currentModel();
  if (modelBox_ && (replacingTypedText || !isEditingModel())) {
    QString shownText = current;
    for (const OpenRouterModel& m : models_) {
      if (m.id == current) {
        shownText = m.name;
        break;
      }
    }
    const QSignalBlocker block(modelBox_);
    modelBox_->setEditText(shownText);
  }
  QString note = QStringLiteral("Uses ") + current;
  if (modelsState_ == u"loaded") note += QStringLiteral(". Type to search the list, or type a model id.");
  else if (modelsState_ == u"unavailable")
    note += QStringLiteral(". The list of models could not be loaded. Type a model id to change it.");
  else note += QStringLiteral(". Loading the list of models from OpenRouter\u2026");
  if (modelNote_) modelNote_->setText(note);
}

// Saves the box's text as the model. A text equal to a listed name is saved as the id of the first
// model with that name; anything else is taken as an id unchecked, so unlisted models can be used.
// An empty text saves nothing.
void OpenRouterKeySection::commitModel() {
  const QString typed = modelBox_ ? trimBlanksAndSpaces(modelBox_->currentText()) : QString();
  if (!typed.isEmpty()) {
    QString value = typed;
    for (const OpenRouterModel& m : models_) {
      if (m.name == typed) {
        value = m.id;
        break;
      }
    }
    AssistantSettings::shared().defaults().set(AssistantSettings::apiModelKey, value);
  }
  // `true` because Enter leaves the focus in the editor: the typed text must still give way to the
  // saved model, also when the box was emptied.
  showModel(true);
}

// Saves nothing and leaves the list alone; `commitModel` or `filter` has to follow for that.
void OpenRouterKeySection::typeModel(const QString& text) {
  if (!modelBox_) return;
  const QSignalBlocker block(modelBox_);
  modelBox_->setEditText(text);
}

void OpenRouterKeySection::filter(const QString& text) {
  const QString t = trimBlanksAndSpaces(text);
  const QString current = currentModel();
  // A box that merely shows the chosen model is not a search. Without this test, opening the list
  // would offer little more than that model.
  bool standsForCurrent = t == current;
  for (const OpenRouterModel& m : models_) {
    if (m.id == current) {
      standsForCurrent = standsForCurrent || t == m.name;
      break;
    }
  }
  shown_ = models_;
  if (!t.isEmpty() && !standsForCurrent) {
    QList<OpenRouterModel> matching;
    for (const OpenRouterModel& m : models_)
      if (m.name.contains(t, Qt::CaseInsensitive) || m.id.contains(t, Qt::CaseInsensitive)) matching << m;
    // Without a match the full list stays, so the drop-down does not open empty.
    if (!matching.isEmpty()) shown_ = matching;
  }
  reloadItems();
}

QString OpenRouterKeySection::completedString(const QString& typed) const {
  if (typed.isEmpty()) return {};
  const QString lower = typed.toLower();
  // All names are tried before the first id, so a name later in the list wins over an id earlier
  // in it.
  for (const auto& pick : {&OpenRouterModel::name, &OpenRouterModel::id}) {
    for (const OpenRouterModel& m : models_) {
      const QString& candidate = m.*pick;
      // The comparison ignores case, but the typed part is returned as typed: "GPT" with the name
      // "gpt-x" gives "GPT-x".
      if (candidate.toLower().startsWith(lower)) return typed + candidate.mid(typed.size());
    }
  }
  return {};
}

// The typed key is given only as its number of characters, so its text does not get into the
// report.
QStringList OpenRouterKeySection::report() const {
  const QString key = keyField_ ? keyField_->text().trimmed() : QString();
  QStringList lines;
  lines << QStringLiteral("keyField: ") +
               (key.isEmpty() ? QStringLiteral("empty") : QString::number(Characters::count(key)) + QStringLiteral(" characters")) +
               QStringLiteral(", placeholder '") + (keyField_ ? keyField_->placeholderText() : QString()) + u'\'';
  lines << QStringLiteral("saveKey: ") +
               (saveButton_ && saveButton_->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"));
  QString remove = QStringLiteral("hidden");
  // `isHidden` tells whether the button itself was hidden; `isVisible` would also be false while
  // the window is closed.
  if (removeButton_ && !removeButton_->isHidden())
    remove = removeButton_->isEnabled() ? QStringLiteral("shown") : QStringLiteral("shown, disabled");
  lines << QStringLiteral("removeKey: ") + remove;
  lines << QStringLiteral("checking: ") + (isSaving_ ? QStringLiteral("yes") : QStringLiteral("no"));
  lines << QStringLiteral("keyStatus: ") + (status_ ? status_->text() : QString());
  lines << QStringLiteral("link: ") + (link_ ? link_->text() : QString());
  lines << QStringLiteral("intro: ") + (intro_ ? intro_->text() : QString());
  lines << QStringLiteral("model: ") + currentModel() + QStringLiteral(", shown as '") +
               (modelBox_ ? modelBox_->currentText() : QString()) + u'\'';
  QStringList names;
  for (qsizetype i = 0; i < shown_.size() && i < 3; ++i) names << shown_[i].name;
  lines << QStringLiteral("models: ") + modelsState_ + QStringLiteral(", ") + QString::number(models_.size()) +
               QStringLiteral(" in all, ") + QString::number(shown_.size()) + QStringLiteral(" listed: ") +
               names.join(QStringLiteral(" | "));
  lines << QStringLiteral("modelNote: ") + (modelNote_ ? modelNote_->text() : QString());
  return lines;
}
