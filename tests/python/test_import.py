import brennvik


def test_module_imports_with_debug_level_zero():
    assert brennvik.get_debug_level() == 0
