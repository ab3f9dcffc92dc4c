#include "app/FrmQuorvel.h"

namespace quorvel {

void TFormQuorvel::FillListLang() {}

} // namespace quorvel
