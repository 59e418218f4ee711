// The pictures of the editor's windows, drawn at run time like the main window's: the images of
// the server selection tree, the mark of unknown elements and the picture of the balloon hints.
#pragma once

#include <QIcon>
#include <QPixmap>

// The server selection's image of that index (0 network, 1 domain or workgroup, 2 computer,
// 3 no server, 4 OPC server); an empty icon for any other index.
QIcon NetworkImage(int index);
// The mark of elements that are configured but not found: a white "?" on orange.
QPixmap UnknownElementMark(int size);
// The picture at the top left of a balloon hint: an "i" in a blue circle.
QPixmap BubblePicture(int size);
