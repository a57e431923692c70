#pragma once

#include "platform/DialogTemplate.h"
#include "platform/GuiThread.h"
#include "platform/MessageBox.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>

namespace platform {

// A dialog or tab page built from a dialog template of the resources. Its controls are
// reached by numeric id. The control calls below may be made from any thread: from a worker,
// writes are queued to the GUI thread in program order and reads wait for the GUI thread
// (giving the fallback value while the program closes).
class Dialog : public QDialog {
    Q_OBJECT

public:
    explicit Dialog(int templateId, QWidget* parent = nullptr);
    ~Dialog() override;

    int TemplateId() const { return templateId_; }

    // Creates the dialog as a modeless child page of `parent` and runs OnInitDialog inside
    // the creation. False when the template is missing or broken.
    bool Create(QWidget* parent);

    // Builds the dialog, runs OnInitDialog and shows it modally; the result of EndDialog,
    // or -1 when the template is missing or broken.
    int DoModal();

    // Ends a modal run with `result`.
    void EndDialog(int result);

    // Shows or hides a page and tells it (OnShowWindow) when that changes its state. The
    // first call after creation always tells it.
    void ShowPage(bool show);

    // Uses `widget` for control `id` instead of the default widget of its kind. Call before
    // Create or DoModal.
    void BindControl(int id, QWidget* widget);

    // The control with that id, or null. GUI thread only.
    QWidget* GetDlgItem(int id) const;
    template <class T> T* Item(int id) const { return qobject_cast<T*>(GetDlgItem(id)); }

    // Dialog units of the template's font to pixels.
    QRect MapDialogRect(const QRect& dialogUnits) const;
    QSize BaseUnits() const { return baseUnits_; }
    // The template's size in pixels (empty before the dialog is built).
    QSize TemplateSize() const;

    // Makes control `id` larger by `extra` and the dialog with it: the controls that lie
    // wholly below the control move down by extra.height(), those wholly to its right move
    // right by extra.width(). Negative parts of `extra` count as 0. GUI thread only.
    void GrowControl(int id, QSize extra);

    // Calls for user actions. Handlers run on the GUI thread for user actions only
    // (clicks, selections made by the user), never for changes made by the program.
    void OnClicked(int id, std::function<void()> handler);
    void OnSelChange(int id, std::function<void()> handler);
    void OnEditChange(int id, std::function<void()> handler);

    // ---- control calls, any thread ----
    void SetItemText(int id, const QString& text);
    QString ItemText(int id) const;
    void EnableItem(int id, bool enable);
    bool IsItemEnabled(int id) const;
    void SetCheck(int id, int state);
    int GetCheck(int id) const;
    // Combo and list boxes.
    void AddString(int id, const QString& text);
    void DeleteString(int id, int index);
    void ResetContent(int id);
    int GetCount(int id) const;
    int GetCurSel(int id) const;
    void SetCurSel(int id, int index);
    QString GetLBText(int id, int index) const;
    // Multiple-selection list boxes.
    void SetSel(int id, int index, bool selected);
    bool GetSel(int id, int index) const;
    int GetSelCount(int id) const;
    // Progress bars and sliders.
    void SetRange(int id, int lower, int upper);
    void SetPos(int id, int pos);
    int GetPos(int id) const;

    // ---- overridables, GUI thread ----
    virtual bool OnInitDialog() { return true; }
    // Button IDOK (and Enter on a default button); ends a modal run with IDOK. On a page,
    // Enter reaches it too, and ending does nothing.
    virtual void OnOK() { EndDialog(IDOK); }
    // Button IDCANCEL, Esc and the close box; ends a modal run with IDCANCEL. On a page, Esc
    // reaches it too, and ending does nothing.
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // A page was shown (true) or hidden (false) by its tab control.
    virtual void OnShowWindow(bool /*show*/) {}
    // Every page of the tab control exists.
    virtual void OnAllPagesCreated() {}

protected:
    // Runs a write on the GUI thread (queued when called from a worker).
    void Post(std::function<void(Dialog&)> write) const;
    // Runs a read on the GUI thread and waits for it; `fallback` while the program closes.
    template <class R> R Read(std::function<R(Dialog&)> read, R fallback) const;

    void reject() override;
    void accept() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool Build();
    QWidget* MakeControl(const ControlTemplate& control, QWidget* parent);

    int templateId_;
    const DialogTemplate* template_ = nullptr;
    bool built_ = false;
    bool childPage_ = false;
    std::optional<bool> pageShown_;
    QSize baseUnits_{6, 13};
    std::map<int, QPointer<QWidget>> items_;
    std::map<int, QWidget*> bound_;
};

template <class R> R Dialog::Read(std::function<R(Dialog&)> read, R fallback) const {
    QPointer<Dialog> self(const_cast<Dialog*>(this));
    auto result = CallOnGui(
        [self, read = std::move(read), fallback]() -> R { return self ? read(*self) : fallback; });
    return result ? *result : fallback;
}

} // namespace platform
