// The launcher's two windows on a real backend, over a client folder whose
// update server never answers: what the backend tests drive from outside.
#pragma once

#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"

#include <memory>

namespace qm::ui {

template <typename Kit> struct LauncherWindows {
    LauncherWindows() {
        test::WriteBytes(client_ / "_settings.ini",
                         "[main]\r\nUpdatesUrl=http://127.0.0.1:9/\r\nInstalled=1\r\n");
        kit_.SetTitle("Quillmark");
        main_ = std::make_unique<TFMain>(kit_);
        main_->Timer1->Stop(); // no update run: the windows alone
        main_->Handle(&TFMain::FormCreate);
        main_->Show();
        dialog_ = std::make_unique<TForm1>(kit_, *main_);
        main_->Form1 = dialog_.get();
        dialog_->Create();
    }

    test::TempDir client_;
    test::ChangeDir cd_{client_.Path()};
    Kit kit_;
    std::unique_ptr<TFMain> main_;
    std::unique_ptr<TForm1> dialog_;
};

} // namespace qm::ui
