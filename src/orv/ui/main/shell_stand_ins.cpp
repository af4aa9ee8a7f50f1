#include "orv/ui/main/shell_stand_ins.h"
