// The application shell; filled in as the shell lands.
namespace hm::app {}
