#pragma once

#include "TlsSettings.h"

#include <QObject>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kelmora {

// The connection page's TLS controls beside its five edits: "Use TLS"
// enables the CA file (chosen with "Browse…") and "Verify server
// certificate", which a CA file given checks. Unchecked, nothing is asked
// for and the connection opens as it always did.
class TlsChoice : public QObject {
    Q_OBJECT

public:
    TlsChoice(QCheckBox *use, QLabel *caCaption, QLineEdit *caFile, QPushButton *browse, QCheckBox *verify,
              QObject *parent);

    TlsSettings settings() const;

private:
    QCheckBox *use_;
    QLineEdit *caFile_;
    QCheckBox *verify_;
};

} // namespace kelmora
