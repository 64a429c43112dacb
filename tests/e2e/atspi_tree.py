# The accessibility tree as the end-to-end tests walk it, shared by the scripts beside this one.


def descendants(node):
    """Every node below `node`, depth first; children that vanish while listed are passed over."""
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is None:
            continue
        yield child
        yield from descendants(child)
