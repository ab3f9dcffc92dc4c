#include "app/FrmQuorvel.h"

namespace quorvel {

void TFormQuorvel::cbAllDataClick() {}

} // namespace quorvel
