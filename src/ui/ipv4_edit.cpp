/*
 * Builds four validated line edits joined by dot labels, moves focus forward when a field fills or
 * a dot is typed, and reads and writes the address field by field.
 */
#include "ui/ipv4_edit.h"

#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace qj {

CIpv4Edit::CIpv4Edit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0) {
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        }
        auto* field = new QLineEdit(this);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])?")), field));
        field->installEventFilter(this);
        layout->addWidget(field);
        fields_[i] = field;
        // A full field hands the typing on to the next one, as address fields do.
        if (i + 1 < fields_.size()) {
            // Only user edits emit textEdited, so SetAddressText never moves focus; a field
            // holding "25" stays put because it may still become 255.
            connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
                if (text.size() == 3) {
                    fields_[i + 1]->setFocus();
                    fields_[i + 1]->selectAll();
                }
            });
        }
    }
    setFocusProxy(fields_[0]);
}

void CIpv4Edit::SetAddressText(const QString& dotted) {
    const QStringList parts = dotted.trimmed().split(QLatin1Char('.'));
    // Text such as "10.0.0" or "1.2.3.x" fails here and blanks all four fields rather than filling
    // some of them.
    bool valid = parts.size() == 4;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        valid = valid && ok && value >= 0 && value <= 255;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        fields_[i]->setText(valid ? QString::number(parts[static_cast<int>(i)].toInt()) : QString());
    }
}

int CIpv4Edit::Field(int index) const {
    const int value = fields_[static_cast<std::size_t>(index)]->text().toInt();
    // Blank text converts to 0, and values outside 0-255 put in through FieldEdit also read as 0.
    return value < 0 || value > 255 ? 0 : value;
}

bool CIpv4Edit::eventFilter(QObject* watched, QEvent* event) {
    // A dot typed in a field moves on to the next field.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Period) {
        for (std::size_t i = 0; i + 1 < fields_.size(); ++i) {
            if (watched == fields_[i]) {
                fields_[i + 1]->setFocus();
                fields_[i + 1]->selectAll();
                return true;
            }
        }
        // A dot is always consumed, so in the last field it is simply dropped instead of reaching
        // the line edit.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CIpv4Edit::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // Copies the container's enabled state onto each field whenever that state changes.
        for (QLineEdit* field : fields_) {
            field->setEnabled(isEnabled());
        }
    }
    QWidget::changeEvent(event);
}

}  // namespace qj
