#include "app/FrmQuorvel.h"

#include "app/GroupBar.h"

namespace quorvel {

void TFormQuorvel::RzGroup1Items0Click() {}

void TFormQuorvel::RzGroup1Items1Click() {}

void TFormQuorvel::RzGroup1Items2Click() {}

void TFormQuorvel::RzGroup1Items3Click() {}

void TFormQuorvel::RzGroup1Items4Click() {}

void TFormQuorvel::RzGroup1Items5Click() {}

void TFormQuorvel::RzGroup1Items6Click() {}

void TFormQuorvel::RzGroup1Items7Click() {}

void TFormQuorvel::RzGroup1Items8Click() {}

void TFormQuorvel::RzGroup1Items9Click() {}

// A group cannot be collapsed: closing it opens it again at once.
void TFormQuorvel::RzGroup1Close()
{
    RzGroup1->open();
}

} // namespace quorvel
