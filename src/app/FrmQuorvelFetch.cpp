#include "app/FrmQuorvel.h"

namespace quorvel {

void TFormQuorvel::BtnActionClick() {}

void TFormQuorvel::BtnCancelClick() {}

void TFormQuorvel::TxtUrlChange() {}

void TFormQuorvel::cbPostClick() {}

void TFormQuorvel::cbHeadersClick() {}

void TFormQuorvel::cbIgnoreCacheClick() {}

void TFormQuorvel::cbUserAgentClick() {}

} // namespace quorvel
