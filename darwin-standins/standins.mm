// Stand-in implementations are added per class.
