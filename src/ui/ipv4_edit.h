#pragma once
// An IPv4 address field: four number fields of 0-255 separated by dots.

#include <QWidget>
#include <array>

class QLineEdit;

namespace qj {

// Shows a dotted IPv4 address as four fields; a blank field reads as 0.
class CIpv4Edit : public QWidget {
    Q_OBJECT
public:
    explicit CIpv4Edit(QWidget* parent = nullptr);

    // Fills the fields from dotted text; text that is not a dotted address clears them.
    void SetAddressText(const QString& dotted);

    // The value of field `index` (0-3), 0 when blank.
    int Field(int index) const;

    // The field widgets, first to last (for focus order and tests).
    QLineEdit* FieldEdit(int index) const { return fields_[static_cast<std::size_t>(index)]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::array<QLineEdit*, 4> fields_{};
};

}  // namespace qj
