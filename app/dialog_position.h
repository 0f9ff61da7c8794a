#ifndef PLANTSCATTER_APP_DIALOG_POSITION_H_
#define PLANTSCATTER_APP_DIALOG_POSITION_H_

class QWidget;

// Moves a dialog that is about to be shown to the centre of the part of its parent window
// that lies on the screen. A window moved partly off the screen would otherwise get dialogs
// centred on its whole frame, at or beyond the screen's edge. Call it
// from the dialog's showEvent(), once the dialog has its size.
void centreOnVisibleParent(QWidget* dialog);

#endif  // PLANTSCATTER_APP_DIALOG_POSITION_H_
