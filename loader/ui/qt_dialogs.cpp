/*
 * Puts the Dialogs interface on Qt's modal QMessageBox and QFileDialog, each parented to the
 * widget set by setParent. QtNameFilters turns a pipe-separated list of names and patterns into Qt
 * filter strings, which openFile uses both to fill the dialog and to choose its starting filter.
 * openFile starts on the request's filter, counted from 1, or on the last used filter when the
 * request gives 0. It then remembers the filter the user ended on.
 */
#include "ui/qt_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace vrx {

QStringList QtNameFilters(const QString& pipeFilter) {
    const QStringList parts = pipeFilter.split(QLatin1Char('|'));
    QStringList filters;
    // Pairs are read two at a time: "A|*.a|" splits into "A", "*.a" and "", so i=0 gives "A (*.a)"
    // and the odd trailing part is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // An empty pair from "||" adds no filter.
        if (parts[i].isEmpty() && parts[i + 1].isEmpty()) continue;
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // On Windows "*.*" matches every file; here it would hide the images
        // that carry no extension (zImage, uImage, Image, rootfs).
        for (QString& pattern : patterns) {
            if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
        }
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

void QtDialogs::message(MessageIcon icon, const QString& title, const QString& text) {
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    if (icon == MessageIcon::Information) boxIcon = QMessageBox::Information;
    if (icon == MessageIcon::Exclamation) boxIcon = QMessageBox::Warning;
    QMessageBox box(boxIcon, title, text, QMessageBox::Ok, parent_);
    box.exec();
}

bool QtDialogs::askYesNo(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No, parent_);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::openFile(const FileDialogRequest& request) {
    QFileDialog dialog(parent_, request.title, request.initialDir);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    const QStringList filters = QtNameFilters(request.filter);
    dialog.setNameFilters(filters);
    // An index outside 1..filters.size() selects nothing, so Qt's first filter stays.
    const int index = request.filterIndex > 0 ? request.filterIndex : lastFilterIndex_;
    if (index >= 1 && index <= filters.size()) dialog.selectNameFilter(filters[index - 1]);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // indexOf gives -1 when Qt reports a filter not in the list, and then the remembered index
    // stays as it was.
    const int used = int(filters.indexOf(dialog.selectedNameFilter()));
    if (used >= 0) lastFilterIndex_ = used + 1;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return QString();
    return chosen.front();
}

}  // namespace vrx
