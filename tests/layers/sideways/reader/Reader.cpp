#include "Writer.h"
