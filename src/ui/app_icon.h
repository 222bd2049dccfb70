#pragma once
// The program's icon, drawn in code so that no image file is needed.

#include <QIcon>

namespace qj {

// The program icon in the usual sizes (16 to 256 pixels).
QIcon ProgramIcon();

}  // namespace qj
