// Showing and closing forms without a window toolkit: the modal loop over the application's
// process-and-wait step, close queries and actions, deferred freeing, the forms the application
// frees, the state-keeping controls and the open-file dialog's checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rtl/exceptions.h"
#include "support/dialog_driver.h"
#include "support/log_capture.h"
#include "support/scratch_folder.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/forms.h"
#include "ui/std_controls.h"
#include "ui/timers.h"

namespace modaltest {

// Records its show, hide, close-query and close calls; answers them from scripted lists.
class TProbeForm : public ui::TForm {
  RTL_CLASS(TProbeForm, ui::TForm)
public:
  // Hooks all four form events to the recorders below, so Events lists them in the order the form
  // raised them.
  explicit TProbeForm(rtl::TComponent* AOwner) : TForm(AOwner) {
    OnShow = {this, &TProbeForm::Shown};
    OnHide = {this, &TProbeForm::Hidden};
    OnCloseQuery = {this, &TProbeForm::Query};
    OnClose = {this, &TProbeForm::Closing};
  }
  // Reports its own destruction through Freed, so a test learns whether a deferred free happened
  // without touching the form afterwards; Freed must outlive the form or stay null.
  ~TProbeForm() override {
    if (Freed)
      *Freed = true;
  }

  // Names of the events seen, in order, each one of "show", "hide", "query" or "close".
  std::vector<std::string> Events;
  // Close-query answers and close actions, consumed in order; afterwards true and caHide.
  std::vector<bool> Answers;
  std::vector<ui::TCloseAction> Actions;
  bool* Freed = nullptr;

private:
  void Shown(rtl::TObject*) { Events.push_back("show"); }
  void Hidden(rtl::TObject*) { Events.push_back("hide"); }
  // Consumes one scripted answer per query from the front; once the list runs out, ACanClose keeps
  // the value the form passed in.
  void Query(rtl::TObject*, bool& ACanClose) {
    Events.push_back("query");
    if (!Answers.empty()) {
      ACanClose = Answers.front();
      Answers.erase(Answers.begin());
    }
  }
  // Consumes one scripted action per close from the front; with none left, AAction keeps the
  // form's own value.
  void Closing(rtl::TObject*, ui::TCloseAction& AAction) {
    Events.push_back("close");
    if (!Actions.empty()) {
      AAction = Actions.front();
      Actions.erase(Actions.begin());
    }
  }
};
RTL_DEFINE_CLASS(TProbeForm, "Test.ModalForms")

} // namespace modaltest

namespace {

using modaltest::TProbeForm;
using ui::Application;
using ui::TCloseAction;

// Creates a probe with no owner, which the application lists among its forms; unless a test frees
// it, the fixture's DestroyForms does.
TProbeForm* NewProbe() {
  return static_cast<TProbeForm*>(ui::TCustomForm::CreateNew(TProbeForm::StaticClass(), nullptr));
}

// The form owns and parents the button, so the button is freed with it; its modal result makes
// each Click set the form's ModalResult to mrOk, which ends a running modal loop.
ui::TButton* AddOkButton(ui::TCustomForm* AForm) {
  auto* button = rtl::New<ui::TButton>(AForm);
  button->SetParent(AForm);
  button->SetText("OK");
  button->SetModalResult(ui::mrOk);
  return button;
}

// Calls AHandler from the application loop about every millisecond: the user acting while a modal
// loop waits.
rtl::TOwned<ui::TTimer> EveryPass(std::function<void()> AHandler) {
  // With no owner, the timer lives exactly as long as the returned TOwned, so a test stops the
  // calls by disabling it or letting it go out of scope.
  rtl::TOwned<ui::TTimer> timer(rtl::New<ui::TTimer>(nullptr));
  timer->SetInterval(1);
  timer->SetOnTimer([AHandler = std::move(AHandler)](rtl::TObject*) { AHandler(); });
  return timer;
}

class ModalForms : public ::testing::Test {
protected:
  // Frees every unowned form a test leaves behind, such as the main form of the caFree test, so
  // each test starts with no forms and a fresh main form.
  void TearDown() override { Application().DestroyForms(); }
};

TEST_F(ModalForms, TheCloseQueryAndActionDecideWhenTheModalLoopEnds) {
  struct TCase {
    const char* Name;
    std::vector<bool> Answers;
    std::vector<TCloseAction> Actions;
    std::vector<std::string> Events;
    bool FreedByNextPass;
  };
  // Trace of "caNone once": the timer clicks OK, the query allows it, and the close handler
  // answers caNone, so the form stays open. The second query shows the loop set ModalResult back
  // to mrNone, which let the timer click again, and the default caHide then hides the form. "query
  // refuses once" takes the same path through a refused query.
  const TCase cases[] = {
      {"closes at once", {}, {}, {"show", "query", "close", "hide"}, false},
      {"query refuses once", {false}, {}, {"show", "query", "query", "close", "hide"}, false},
      {"caNone once", {}, {TCloseAction::caNone}, {"show", "query", "close", "query", "close", "hide"}, false},
      {"caFree", {}, {TCloseAction::caFree}, {"show", "query", "close", "hide"}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bool freed = false;
    TProbeForm* form = NewProbe();
    form->Freed = &freed;
    form->Answers = c.Answers;
    form->Actions = c.Actions;
    ui::TButton* ok = AddOkButton(form);
    // The default driver presses OK once; after a refusal the "user" presses it again.
    const rtl::TOwned<ui::TTimer> user = EveryPass([&] {
      if (form->Modal() && form->ModalResult() == ui::mrNone)
        ok->Click();
    });
    EXPECT_EQ(form->ShowModal(), ui::mrOk);
    EXPECT_EQ(form->Events, c.Events);
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(form->Modal());
    EXPECT_FALSE(freed) << "never freed inside the modal loop";
    // The pass below may free the form before its timers run: the "user" must stop first.
    user->SetEnabled(false);
    // One outermost pass: only here does a caFree close free the form, which the last case checks.
    Application().ProcessMessages();
    EXPECT_EQ(freed, c.FreedByNextPass);
    // Forms hidden rather than freed are still alive and are freed here, so each case leaves no
    // form behind.
    if (!freed)
      form->Free();
  }
}

TEST_F(ModalForms, ACloseWithCaFreeFreesTheFormOnTheNextOutermostPassOnly) {
  // The first form is the main form, whose Close would end the application instead.
  ui::TCustomForm* main = ui::TCustomForm::CreateNew(ui::TForm::StaticClass(), nullptr);
  // CreateNew made the first form created the main form; the last check relies on this to show
  // that closing another form leaves it in place.
  ASSERT_EQ(Application().MainForm(), main);
  bool freed = false;
  TProbeForm* form = NewProbe();
  form->Freed = &freed;
  form->Actions = {TCloseAction::caFree};
  form->Show();
  EXPECT_EQ(Application().Forms().back(), form) << "Show brings it to the front";
  bool closed = false;
  bool aliveInNestedPass = false;
  // Runs once: closed is set before Close, so the nested ProcessMessages, which may call this
  // handler again, returns at once. The nested pass then finds the form still alive because that
  // pass is not the outermost one.
  const rtl::TOwned<ui::TTimer> timer = EveryPass([&] {
    if (closed)
      return;
    closed = true;
    form->Close();
    Application().ProcessMessages();
    aliveInNestedPass = !freed;
  });
  // A free requested during a pass waits for a later outermost pass, so once this loop ends the
  // form is still alive until the ProcessMessages below.
  while (!closed)
    Application().WaitAndProcess(1000);
  EXPECT_TRUE(aliveInNestedPass);
  EXPECT_EQ(form->Events, (std::vector<std::string>{"show", "query", "close", "hide"}));
  EXPECT_FALSE(freed) << "the pass that ran the close is still on the stack";
  Application().ProcessMessages();
  EXPECT_TRUE(freed);
  // Freeing the closed form leaves the main form unchanged.
  EXPECT_EQ(Application().MainForm(), main);
}

TEST_F(ModalForms, UnownedFormsAreFreedWithTheApplicationsFormsAndOwnedOnesByTheirOwner) {
  // Declared before owner so both flags outlive it: the owned form's destructor writes ownedFreed
  // when owner goes out of scope at the end of the test.
  bool unownedFreed = false, ownedFreed = false;
  TProbeForm* unowned = NewProbe();
  unowned->Freed = &unownedFreed;
  const rtl::TOwned<rtl::TComponent> owner = rtl::MakeOwned<rtl::TComponent>(nullptr);
  auto* owned = static_cast<TProbeForm*>(ui::TCustomForm::CreateNew(TProbeForm::StaticClass(), owner.get()));
  owned->Freed = &ownedFreed;
  // Frees only the forms without an owner; the owned one waits for its owner.
  Application().DestroyForms();
  EXPECT_TRUE(unownedFreed);
  EXPECT_FALSE(ownedFreed);
}

TEST_F(ModalForms, ATerminatedApplicationEndsTheModalLoopAsCancelledWithoutAsking) {
  TProbeForm* form = NewProbe();
  // Terminate is requested on every timer call, so the request is already set while the modal loop
  // waits.
  const rtl::TOwned<ui::TTimer> quit = EveryPass([] { Application().Terminate(); });
  // The loop ends on the termination with mrCancel and raises neither query nor close, as the
  // events show.
  EXPECT_EQ(form->ShowModal(), ui::mrCancel);
  EXPECT_EQ(form->Events, (std::vector<std::string>{"show", "hide"}));
  // The request stays until a loop run ends on it: Run returns at once and clears it, so the
  // tests after this one find the application running.
  Application().Run();
  EXPECT_FALSE(Application().Terminated());
}

TEST_F(ModalForms, ShowModalRefusesVisibleFormsAndOtherThreads) {
  TProbeForm* form = NewProbe();
  form->Show();
  // A form that is already showing cannot be shown modally.
  EXPECT_THROW(form->ShowModal(), rtl::EInvalidOperation);
  form->Hide();
  std::string message;
  // A second thread calls ShowModal; the exception is caught on that thread and its message is
  // read after join.
  std::thread([&] {
    try {
      form->ShowModal();
    } catch (const rtl::EInvalidOperation& E) {
      message = E.Message();
    }
  }).join();
  EXPECT_EQ(message, "A form can be shown modally on the UI thread only");
  // Neither refused call showed the form again: only the Show and Hide above were recorded.
  EXPECT_EQ(form->Events, (std::vector<std::string>{"show", "hide"}));
}

TEST_F(ModalForms, AButtonRunsOnClickThenSetsANonZeroModalResultOnItsForm) {
  struct TCase {
    const char* Name;
    bool Enabled;
    ui::TModalResult Result;
    int Clicks;
    ui::TModalResult FormResult;
  };
  // A disabled button skips both OnClick and the result; mrNone runs OnClick but leaves the form's
  // result at mrNone, because only a non-zero result is passed on.
  const TCase cases[] = {
      {"ok", true, ui::mrOk, 1, ui::mrOk},
      {"no result", true, ui::mrNone, 1, ui::mrNone},
      {"disabled", false, ui::mrCancel, 0, ui::mrNone},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The TOwned frees the form on each iteration, together with the box and button it owns.
    rtl::TOwned<TProbeForm> form(NewProbe());
    // Nested in a box: the nearest parent form receives the result.
    auto* box = rtl::New<ui::TGroupBox>(form.get());
    box->SetParent(form.get());
    auto* button = rtl::New<ui::TButton>(form.get());
    button->SetParent(box);
    button->SetEnabled(c.Enabled);
    button->SetModalResult(c.Result);
    int clicks = 0;
    // A local TObject subclass supplies the object-and-method pair the event needs; it has to
    // outlive every click.
    struct TCounter : rtl::TObject {
      int* Count;
      explicit TCounter(int* ACount) : Count(ACount) {}
      void Clicked(rtl::TObject*) { ++*Count; }
    } counter(&clicks);
    button->OnClick = {&counter, &TCounter::Clicked};
    button->Click();
    EXPECT_EQ(clicks, c.Clicks);
    EXPECT_EQ(form->ModalResult(), c.FormResult);
  }
}

TEST_F(ModalForms, ItemListsKeepTheirSelectionOnTheSameEntryAndRefuseBadIndices) {
  struct TCase {
    const char* Name;
    int Selected;
    int Deleted;
    int Expected;
  };
  // Deleting before the selection shifts it down (2 becomes 1), deleting the selected entry clears
  // it to -1, and deleting after it leaves it unchanged.
  const TCase cases[] = {
      {"before the selection", 2, 0, 1},
      {"the selection", 1, 1, -1},
      {"after the selection", 0, 2, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const rtl::TOwned<ui::TListBox> list(rtl::New<ui::TListBox>(nullptr));
    list->SetItems({"a", "b", "c"});
    list->SetItemIndex(c.Selected);
    list->DeleteItem(c.Deleted);
    EXPECT_EQ(list->ItemIndex(), c.Expected);
    EXPECT_EQ(list->Count(), 2);
  }
  const rtl::TOwned<ui::TComboBox> combo(rtl::New<ui::TComboBox>(nullptr));
  combo->SetItems({"x"});
  // With one entry, the indices 1 and -2 are out of range and raise; neither call changes the
  // selection, which stays empty.
  EXPECT_THROW(combo->SetItemIndex(1), rtl::EArgumentOutOfRangeException);
  EXPECT_THROW(combo->SetItemIndex(-2), rtl::EArgumentOutOfRangeException);
  EXPECT_THROW(combo->DeleteItem(1), rtl::EArgumentOutOfRangeException);
  EXPECT_EQ(combo->Selected(), "");
}

TEST_F(ModalForms, TheDefaultDriverCancelsOpenDialogsAndLogsMessages) {
  vtest::TLogCapture log;
  const rtl::TOwned<ui::TOpenDialog> dialog(rtl::New<ui::TOpenDialog>(nullptr));
  dialog->SetFiles({"stale"});
  // With no scripted driver the dialog is cancelled: Execute returns false and drops the files set
  // beforehand.
  EXPECT_FALSE(dialog->Execute());
  EXPECT_TRUE(dialog->Files().empty());
  // The log receives the text unchanged, percent sign included.
  ui::ShowMessage("100% done");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"100% done"}));
  {
    // While a TScriptedDialogs lives it collects messages instead of the log; once it is
    // destroyed, messages go to the log again, as the last check shows.
    vtest::TScriptedDialogs dialogs;
    ui::ShowMessage("scripted");
    EXPECT_EQ(dialogs.Messages(), (std::vector<std::string>{"scripted"}));
  }
  ui::ShowMessage("back");
  EXPECT_EQ(log.Lines().back(), "back");
}

TEST_F(ModalForms, AnOpenDialogChecksWhatTheDriverConfirmsAgainstItsOptions) {
  const vtest::TScratchFolder scratch("open");
  const std::filesystem::path dir = scratch.Path();
  // Both files exist on disk, so only the paths named in the error cases are missing.
  const std::string walk = (dir / "walk.dae").string(), run = (dir / "run.dae").string();
  // Each temporary stream writes its text and closes at the end of its statement.
  std::ofstream(walk) << "x";
  std::ofstream(run) << "x";
  using ui::TOpenOption;
  const ui::TOpenOptions must{TOpenOption::ofPathMustExist, TOpenOption::ofFileMustExist};
  const ui::TOpenOptions multi{TOpenOption::ofAllowMultiSelect, TOpenOption::ofPathMustExist,
                               TOpenOption::ofFileMustExist};
  struct TCase {
    const char* Name;
    ui::TOpenOptions Options;
    std::vector<std::string> Chosen;
    std::vector<std::string> Files;  // when accepted
    std::string Error;               // else
  };
  // With the default extension ".dae", "walk" becomes walk.dae, which exists. The missing-folder
  // case fails on the folder dir/no before any file is looked at. With no options nothing is
  // checked, and the missing path is accepted as given.
  const TCase cases[] = {
      {"two files, multi-select", multi, {walk, run}, {walk, run}, ""},
      {"default extension", must, {(dir / "walk").string()}, {walk}, ""},
      {"two files without multi-select", must, {walk, run}, {}, "several files without multi-select"},
      {"missing file", must, {(dir / "jump.dae").string()}, {}, "file not found: " + (dir / "jump.dae").string()},
      {"missing folder", must, {(dir / "no" / "a.dae").string()}, {}, "folder not found: " + (dir / "no").string()},
      {"missing file, not checked", {}, {(dir / "jump.dae").string()}, {(dir / "jump.dae").string()}, ""},
      {"confirmed without a file", must, {}, {}, "without a file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh scripted driver per case hands the queued paths to the dialog as the user's choice
    // and records each open dialog's title.
    vtest::TScriptedDialogs dialogs;
    dialogs.QueueFiles(c.Chosen);
    const rtl::TOwned<ui::TOpenDialog> dialog(rtl::New<ui::TOpenDialog>(nullptr));
    dialog->SetTitle("Pick");
    dialog->SetDefaultExt(".dae");
    dialog->SetOptions(c.Options);
    if (c.Error.empty()) {
      EXPECT_TRUE(dialog->Execute());
      EXPECT_EQ(dialog->Files(), c.Files);
      // FileName is the first of the accepted files.
      EXPECT_EQ(dialog->FileName(), c.Files.front());
    } else {
      try {
        dialog->Execute();
        ADD_FAILURE() << "accepted";
      } catch (const rtl::EArgumentException& E) {
        // The error message only has to contain the expected text.
        EXPECT_NE(E.Message().find(c.Error), std::string::npos) << E.Message();
      }
    }
    // Exactly one dialog was opened per Execute, including the calls that raised.
    EXPECT_EQ(dialogs.OpenDialogs(), (std::vector<std::string>{"Pick"}));
  }
}

} // namespace
