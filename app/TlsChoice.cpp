/*
 * Wires the connection page's TLS widgets together and reads them back as settings. The
 * constructor's connections keep the widgets consistent while the user edits, so settings() only
 * has to read their current state.
 */
#include "TlsChoice.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <initializer_list>

namespace kelmora {

TlsChoice::TlsChoice(QCheckBox *use, QLabel *caCaption, QLineEdit *caFile, QPushButton *browse, QCheckBox *verify,
                     QObject *parent)
    : QObject(parent), use_(use), caFile_(caFile), verify_(verify)
{
    // toggled fires only on a change, so until then the controls keep the enabled state they came
    // with.
    connect(use, &QCheckBox::toggled, this, [caCaption, caFile, browse, verify](bool on) {
        for (QWidget *control : std::initializer_list<QWidget *>{caCaption, caFile, browse, verify})
            control->setEnabled(on);
    });
    // A CA given is there to check the server with.
    connect(caFile, &QLineEdit::textChanged, this, [verify](const QString &text) {
        // Clearing the path leaves the tick as it is.
        if (!text.trimmed().isEmpty())
            verify->setChecked(true);
    });
    connect(browse, &QPushButton::clicked, this, [caFile] {
        const QString file = QFileDialog::getOpenFileName(caFile->window(), QStringLiteral("CA file"),
                                                          caFile->text(),
                                                          QStringLiteral("Certificates (*.pem *.crt *.cer);;All files (*)"));
        // A cancelled dialog returns an empty name, and the path stays. Setting a different one
        // fires textChanged, which ticks verify.
        if (!file.isEmpty())
            caFile->setText(QDir::toNativeSeparators(file));
    });
}

TlsSettings TlsChoice::settings() const
{
    TlsSettings tls;
    // A path left in the disabled edit is not passed on.
    if (!use_->isChecked())
        return tls;
    tls.ssl = true;
    tls.ca = QFile::encodeName(QDir::fromNativeSeparators(caFile_->text().trimmed())).toStdString();
    tls.verifyServerCert = verify_->isChecked();
    return tls;
}

} // namespace kelmora
