#include "shell/startup.h"

int main() { orvo::run(); }
