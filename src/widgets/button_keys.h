#pragma once

class QCoreApplication;

namespace ovrel {

// Return and Enter press the focused button as Space does, everywhere in the program: Qt's own push
// buttons take Return only as a dialog's default button. Installed once, on the application.
void pressFocusedButtonsOnEnter(QCoreApplication *application);

} // namespace ovrel
