// Placeholder so the layer's library has a source until it is built.
