#include "app/FrmQuorvel.h"

namespace quorvel {

void TFormQuorvel::RzBitBtn1Click() {}

void TFormQuorvel::RzBitBtn2Click() {}

void TFormQuorvel::RzBitBtn3Click() {}

void TFormQuorvel::RzBitBtn4Click() {}

void TFormQuorvel::RzBitBtn5Click() {}

void TFormQuorvel::cbDesignModeClick() {}

void TFormQuorvel::cbCodeModeClick() {}

} // namespace quorvel
