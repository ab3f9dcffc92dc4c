#include "app/FrmQuorvel.h"

#include "app/GroupBar.h"

namespace quorvel {

void TFormQuorvel::RzGroup2Items0Click() {}

void TFormQuorvel::RzGroup2Items1Click() {}

void TFormQuorvel::RzGroup2Items2Click() {}

void TFormQuorvel::RzGroup2Items3Click() {}

// A group cannot be collapsed: closing it opens it again at once.
void TFormQuorvel::RzGroup2Close()
{
    RzGroup2->open();
}

} // namespace quorvel
