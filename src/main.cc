/*
 * Program entry: hands everything to orvo::run, then returns zero.
 */
#include "app/startup.h"

int main() { orvo::run(); }
