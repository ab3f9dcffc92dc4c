// The commands every browser page of the window offers through its context menu and keys:
// printing with the control's print settings (Ctrl+P or "打印...") and saving the same printout
// as a PDF file ("另存为 PDF...").
//
// To add an item of your own to a browser page's context menu, connect to the control's
// contextMenuAboutToShow(QMenu *) and add actions to the menu there; the menu already holds the
// engine's items and is deleted when it closes.
#pragma once

class QWidget;

namespace quorvel {

class BrowserControl;

// Gives the control Ctrl+P and the two print items of its context menu; boxes and dialogs are
// parented to window.
void addPrintCommands(QWidget *window, BrowserControl *control);

} // namespace quorvel
