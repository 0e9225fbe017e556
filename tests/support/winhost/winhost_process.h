#pragma once

#include <QtGlobal>

namespace qvarn::winhost {

// Whether the process runs: a killed child that its parent has not reaped yet counts as gone.
bool processAlive(qint64 pid);

}  // namespace qvarn::winhost
