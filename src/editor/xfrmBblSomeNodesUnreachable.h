// The balloon that tells the user that some links of the configuration could not be restored.
#pragma once

#include "editor/xfrmCommonBubble.h"

class TSomeNodesUnreachableForm : public TCommonBubbleWin
{
    Q_OBJECT

public:
    explicit TSomeNodesUnreachableForm(QWidget *owner = nullptr);
};
