#include "app/run.h"

int main() {
  velmora::run();
}
