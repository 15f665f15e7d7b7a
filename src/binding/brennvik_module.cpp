// The extension module `brennvik`.
#include <boost/python.hpp>

namespace {

int get_debug_level() { return 0; }

}  // namespace

BOOST_PYTHON_MODULE(brennvik) {
    boost::python::def("get_debug_level", &get_debug_level);
}
