// Placeholder: the portable notification rules live here.
