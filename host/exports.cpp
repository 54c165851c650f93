#include "host/IMediaFile.h"
