// Outside Windows there is no ANSI code page: the program's own texts and paths are GBK.
#include "framework/MbcsText.h"

namespace mbcs {

const CCodePage& SystemCodePage() { return CCodePage::Gbk(); }

}  // namespace mbcs
