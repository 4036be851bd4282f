// TOpenDialog: the program's own file dialog (FileDialog, the same on every desktop, and drivable
// offscreen), modal. Never the desktop's native one: that runs code we do not control, which reads
// files to choose icons and keeps its own state on disk (GTK's chooser writes its settings and
// recent files).
#pragma once

#include <QPointer>

#include "forms/FileDialog.h"
#include <memory>
#include <string>
#include <string_view>

#include "forms/Classes.h"

namespace bytefold {


enum class TOpenOption { ofReadOnly, ofHideReadOnly, ofFileMustExist, ofPathMustExist, ofEnableSizing };
const NameTable<TOpenOption>& OpenOptionNames();

class TOpenDialog : public TComponent {
    BYTEFOLD_CLASS_INFO
public:
    explicit TOpenDialog(TComponent* owner);
    ~TOpenDialog() override;

    // Shows the dialog modally over the application's windows; true when the user pressed Open.
    bool Execute();
    // The full path chosen last, its bytes as the folder holds them (a name need not be UTF-8);
    // it fills the name box the next time.
    std::string FileName() const { return fileName_; }
    void SetFileName(std::string_view name) { fileName_ = name; }

    // Bits of TOpenOption. Execute acts on ofFileMustExist and ofEnableSizing; the others are taken
    // from a stored description and kept: the dialog has no read-only box to show or hide, and a
    // path that must exist is checked by the load that follows, with its own message.
    void SetOptions(unsigned options) { options_ = options; }
    bool HasOption(TOpenOption o) const { return options_ & (1u << static_cast<unsigned>(o)); }
    // "Text files|*.txt|All files|*": pairs of a description and its patterns.
    void SetFilter(std::string_view filter) { filter_ = filter; }
    void SetTitle(std::string_view title) { title_ = title; }
    void SetInitialDir(std::string_view dir) { initialDir_ = dir; }
    void SetDefaultExt(std::string_view ext) { defaultExt_ = ext; }
    const std::string& Filter() const { return filter_; }
    const std::string& Title() const { return title_; }
    const std::string& InitialDir() const { return initialDir_; }
    const std::string& DefaultExt() const { return defaultExt_; }

private:
    void Prepare(FileDialog& dialog) const;
    // Made at the first run and kept, hidden, for the next: closing it is then only hiding it, and
    // the click's own work starts at once.
    QPointer<FileDialog> dialog_;
    std::string fileName_;
    unsigned options_;
    std::string filter_, title_, initialDir_, defaultExt_;
};

}  // namespace bytefold
