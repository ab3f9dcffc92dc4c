#include "common/Text.h"
#include "Text.h"

#include <QStringList>
